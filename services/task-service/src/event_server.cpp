#include "event_server.hpp"

#include "admission.hpp"
#include "http_connection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

namespace task_service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr std::size_t kReadChunk = 64 * 1024;
// A busy client gets its turn with the others after this much per wake-up.
constexpr std::size_t kReadPerTurn = 4 * kReadChunk;
constexpr auto kSweepInterval = std::chrono::milliseconds(100);

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                  service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

}  // namespace

struct EventServer::Impl {
  using Phase = HttpConnection::Phase;

  // A client's socket and what the loop keeps for it; its HTTP state is
  // `http`.
  struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    std::uint32_t events = 0;
    Clock::time_point deadline;
    std::string remote_ip;
    int remote_port = 0;
    HttpConnection http;
    Phase phase() const { return http.phase(); }
    // Taken past max_connections: told to come back later unless its head
    // arrives soon and a held connection gives way to it.
    bool waiting = false;
    // The request being answered is a write (ServeOptions::is_write).
    bool serving_write = true;
    // Its events could not be changed.
    bool broken = false;
  };

  Impl(Handler handler, ServeOptions options_in)
      : options(std::move(options_in)),
        admission(admission_limits(options)),
        lanes(options.lanes, std::move(handler), [this] { signal_wake(); }) {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
      setup_error = system_error("cannot create the event loop");
      return;
    }
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0 || !watch(wake, kWakeId, EPOLLIN, EPOLL_CTL_ADD)) {
      setup_error = system_error("cannot set up the loop's wake-up");
    }
  }

  static std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
  }

  ~Impl() {
    // Before the descriptors go: a worker that finishes wakes the loop.
    lanes.join();
    for (auto& [id, connection] : connections) ::close(connection->fd);
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }

  void signal_wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  // ---- sockets ------------------------------------------------------------

  // False when the system refused (out of memory, say).
  bool watch(int fd, std::uint64_t id, std::uint32_t events, int op) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return epoll_ctl(epoll, op, fd, &event) == 0;
  }

  // A connection whose events cannot be changed would never be woken for
  // them again: the sweep closes it instead of leaving it hanging.
  void set_events(Connection& c, std::uint32_t events) {
    if (c.events == events) return;
    c.events = events;
    if (!watch(c.fd, c.id, events, EPOLL_CTL_MOD)) c.broken = true;
  }

  static Admission::Limits admission_limits(const ServeOptions& options) {
    Admission::Limits limits;
    limits.max_connections = options.max_connections;
    limits.max_waiting = options.max_turned_away;
    limits.idle_before_giving_way = options.quiet_before_eviction;
    limits.head_before_giving_way = options.head_before_eviction;
    return limits;
  }

  void close_connection(std::uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    held_answer_bytes -= it->second->http.held_bytes();
    admission.leave(id);
    epoll_ctl(epoll, EPOLL_CTL_DEL, it->second->fd, nullptr);
    ::close(it->second->fd);
    connections.erase(it);
    watch_listener_if_room();
  }

  // Answers in one try and closes at once, so that the place is free now:
  // for a connection that gives way to a newcomer. What it sent so far is
  // read first, so that closing does not reset the connection over it.
  void answer_and_close(Connection& c, int status) {
    char scratch[kReadChunk];
    for (std::size_t read = 0; read < kReadPerTurn;) {
      const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    const HttpConnection::Early early = c.http.answer_early(true);
    const std::string bytes = own_answer(early.method, early.path, early.origin, status, {}, true);
    [[maybe_unused]] auto sent = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(c.fd, SHUT_WR);
    close_connection(c.id);
  }

  // Newcomers are taken while there is room to hold them or have them
  // wait; otherwise they wait in the system's queue of connections, where
  // they cost the loop nothing, and where their heads arrive, to be read
  // as soon as they are taken.
  void watch_listener_if_room() {
    set_listener_watched(!listener_paused_until && !shutting_down &&
                         admission.can_take(Clock::now()));
  }

  // False when the listener could not be watched; the sweep tries again.
  bool set_listener_watched(bool watched) {
    if (listener < 0 || watched == listener_watched) return true;
    if (watched) {
      if (!watch(listener, kListenerId, EPOLLIN, EPOLL_CTL_ADD)) return false;
    } else {
      epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
    }
    listener_watched = watched;
    return true;
  }

  void accept_all() {
    while (true) {
      if (!admission.can_take(Clock::now())) {
        set_listener_watched(false);
        return;
      }
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: stop taking connections for a moment rather
          // than spin on a listener that stays readable.
          listener_paused_until = Clock::now() + std::chrono::milliseconds(100);
          set_listener_watched(false);
        }
        return;
      }
      const auto now = Clock::now();
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->id = next_id++;
      connection->http = HttpConnection(options.framing, options.keep_alive_max);
      address_of(address, connection->remote_ip, connection->remote_port);
      const Admission::Arrival arrival = admission.arrive(connection->id, now);
      connection->waiting = arrival.place == Admission::Place::waiting;
      // One that waits has a moment to say what it asks, no more.
      connection->deadline =
          now + (connection->waiting ? options.quiet_before_eviction : options.idle_timeout);
      connection->events = EPOLLIN;
      if (!watch(fd, connection->id, EPOLLIN, EPOLL_CTL_ADD)) {
        admission.leave(connection->id);
        ::close(fd);
        continue;
      }
      Connection& taken = *connection;
      connections.emplace(connection->id, std::move(connection));
      if (arrival.gives_way) {
        if (auto it = connections.find(*arrival.gives_way); it != connections.end()) {
          answer_and_close(*it->second, 503);
        }
      }
      // One that waited in the system's queue has usually sent its head
      // already: it is judged on it now.
      if (taken.waiting) read_some(taken);
    }
  }

  // ---- one connection -------------------------------------------------------

  void on_event(Connection& c, std::uint32_t events) {
    const std::uint64_t id = c.id;
    if (c.phase() == Phase::working) {
      // The client is gone; the answer will have nowhere to go.
      if (events & (EPOLLHUP | EPOLLERR)) close_connection(id);
      return;
    }
    if (c.phase() == Phase::writing) {
      if (events & (EPOLLHUP | EPOLLERR)) {
        close_connection(id);
        return;
      }
      if (events & EPOLLOUT) write_some(c);
      return;
    }
    if (c.phase() == Phase::draining) {
      char scratch[kReadChunk];
      while (true) {
        const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        close_connection(id);
        return;
      }
    }
    read_some(c);
  }

  void read_some(Connection& c) {
    const bool was_empty = !c.http.has_input();
    std::size_t taken = 0;
    char buffer[kReadChunk];
    while (taken < kReadPerTurn) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.http.received(std::string_view(buffer, static_cast<std::size_t>(n)));
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      c.http.peer_ended();
      break;
    }
    if (was_empty && c.http.has_input() && !c.waiting) {
      c.deadline = Clock::now() + options.request_timeout;
      admission.in_head(c.id, Clock::now());
    }
    take_requests_or_close(c);
  }

  // `c` may be gone afterwards.
  void take_requests_or_close(Connection& c) {
    const std::uint64_t id = c.id;
    take_requests(c);
    // A client that has stopped sending before its request was complete
    // will never complete it. A newcomer whose head has come waits for its
    // turn or its 503 all the same.
    auto it = connections.find(id);
    if (it != connections.end() && it->second->phase() == Phase::reading &&
        it->second->http.peer_done() &&
        !(it->second->waiting && it->second->http.framer().header_complete())) {
      close_connection(id);
    }
  }

  void take_requests(Connection& c) {
    const HttpConnection::Step step = c.http.scan();
    const bool head_complete = c.http.framer().header_complete();
    if (c.waiting && step.kind != HttpConnection::Step::Kind::refuse) {
      // Its turn comes in grant_places(); until then its request is read
      // but not served, and nothing past it.
      if (head_complete) admission.ask(c.id);
      if (step.kind == HttpConnection::Step::Kind::request) set_events(c, 0);
      return;
    }
    if (head_complete) admission.busy(c.id);
    switch (step.kind) {
      case HttpConnection::Step::Kind::wait:
        return;
      case HttpConnection::Step::Kind::refuse:
        answer_early(c, step.status, {}, true);
        return;
      case HttpConnection::Step::Kind::send_continue: {
        c.http.continue_sent();
        // Small enough to go out at once on any socket worth serving; if
        // not, the request time-out ends the connection.
        constexpr std::string_view kContinue = HttpConnection::kContinue;
        const ssize_t n = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
        if (n != static_cast<ssize_t>(kContinue.size())) c.http.peer_ended();
        return;
      }
      case HttpConnection::Step::Kind::request:
        dispatch(c);
        return;
    }
  }

  // Newcomers whose heads have arrived take the places that are free or
  // that held connections give up, in the order they asked. An idle one
  // whose next request already waits unread is not idle: in a burst, each
  // newcomer would cut off the one before it before either was read, and
  // nobody would be served.
  void grant_places() {
    if (!admission.anyone_asking()) return;
    const auto may_go = [this](std::uint64_t id) {
      auto it = connections.find(id);
      if (it == connections.end() || it->second->http.has_input()) return true;
      char byte;
      return ::recv(it->second->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    };
    const auto now = Clock::now();
    while (auto grant = admission.grant(now, may_go)) {
      if (grant->gives_way) {
        if (auto it = connections.find(*grant->gives_way); it != connections.end()) {
          Connection& held = *it->second;
          // A slow head is told why; an idle one needs no answer.
          if (!held.http.has_input()) {
            close_connection(held.id);
          } else {
            answer_and_close(held, 408);
          }
        }
      }
      auto it = connections.find(grant->newcomer);
      if (it == connections.end()) continue;
      it->second->waiting = false;
      it->second->deadline = now + options.request_timeout;
      to_scan.push_back(grant->newcomer);
    }
  }

  void dispatch(Connection& c) {
    Job job;
    HttpConnection::Taken taken = c.http.take_request(shutting_down);
    job.request = std::move(taken.request);
    job.close_connection = taken.close;
    job.request.remote_addr = c.remote_ip;
    job.request.remote_port = c.remote_port;
    std::size_t lane = options.lane_for ? options.lane_for(job.request) : 0;
    if (lane >= lanes.size()) lane = 0;
    job.connection = c.id;
    if (options.order_key_for) job.order_key = options.order_key_for(job.request);
    c.serving_write = !options.is_write || options.is_write(job.request);
    if (!lanes.submit(lane, std::move(job))) {
      answer_early(c, lanes.lane(lane).busy_status, lanes.lane(lane).busy_message,
                   c.http.framer().asks_to_close());
      return;
    }
    c.http.hand_over();
    set_events(c, 0);
  }

  // An answer to the request framed so far, before it reaches a worker.
  void answer_early(Connection& c, int status, std::string_view message, bool close) {
    const HttpConnection::Early early = c.http.answer_early(close);
    start_writing(c,
                  own_answer(early.method, early.path, early.origin, status, message, early.close),
                  early.close);
  }

  // An answer the loop gives itself, in the form the routes give theirs,
  // as it goes on the wire.
  std::string own_answer(std::string_view method, std::string_view path, std::string_view origin,
                         int status, std::string_view message, bool close) {
    const http::Response answer = options.early_answer
                                      ? options.early_answer(method, status, message, origin)
                                      : http::Response{status, {}, {}};
    if (options.log) options.log(method, path, answer.status);
    return http::serialize(answer, close, method);
  }

  void start_writing(Connection& c, std::string answer, bool close_after) {
    // Neither gives way to anyone while it is being answered.
    if (c.waiting) {
      admission.turn_away(c.id);
    } else {
      admission.busy(c.id);
    }
    held_answer_bytes -= c.http.held_bytes();
    c.http.start_answer(std::move(answer), close_after);
    held_answer_bytes += c.http.held_bytes();
    c.deadline = Clock::now() + options.write_timeout;
    write_some(c);
  }

  void write_some(Connection& c) {
    while (!c.http.unsent().empty()) {
      const std::string_view rest = c.http.unsent();
      const ssize_t n = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c.http.sent(static_cast<std::size_t>(n));
        // The limit is for a reader that has stopped, not for one that
        // takes a large answer slowly.
        c.deadline = Clock::now() + options.write_timeout;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        set_events(c, EPOLLOUT);
        return;
      }
      close_connection(c.id);
      return;
    }
    held_answer_bytes -= c.http.held_bytes();
    const HttpConnection::After after = c.http.answered(shutting_down);
    const auto now = Clock::now();
    switch (after) {
      case HttpConnection::After::drain:
        // Half-close, then read until the client closes too: closing with
        // unread bytes would reset the connection and could lose the answer.
        ::shutdown(c.fd, SHUT_WR);
        c.deadline = now + options.drain_time;
        set_events(c, EPOLLIN);
        return;
      case HttpConnection::After::close:
        close_connection(c.id);
        return;
      case HttpConnection::After::idle:
        set_events(c, EPOLLIN);
        c.deadline = now + options.idle_timeout;
        admission.idle(c.id, now);
        return;
      case HttpConnection::After::next_request:
        set_events(c, EPOLLIN);
        // A pipelined request already waits; taken from the loop, not from
        // here, so that a long pipeline does not nest calls.
        c.deadline = now + options.request_timeout;
        admission.in_head(c.id, now);
        to_scan.push_back(c.id);
        return;
    }
  }

  void scan_waiting_input() {
    while (!to_scan.empty()) {
      std::vector<std::uint64_t> ids;
      ids.swap(to_scan);
      for (std::uint64_t id : ids) {
        auto it = connections.find(id);
        if (it == connections.end() || it->second->phase() != Phase::reading) continue;
        take_requests_or_close(*it->second);
      }
    }
  }

  void finish(FinishedJob& done) {
    auto it = connections.find(done.connection);
    if (it == connections.end()) return;
    Connection& c = *it->second;
    c.http.count_served();
    if (done.answer.empty()) {
      close_connection(c.id);
      return;
    }
    if (shutting_down) done.close = true;
    if (!c.serving_write &&
        held_answer_bytes + done.answer.size() > options.max_held_answer_bytes) {
      // Answers that clients have not taken stay in memory; a read that
      // would pass the bound is asked again later instead. Writes are
      // always answered: they cannot be asked again for nothing.
      start_writing(c, own_answer(done.method, done.path, done.origin, 503, {}, done.close),
                    done.close);
      return;
    }
    if (options.log && done.status != 0) options.log(done.method, done.path, done.status);
    start_writing(c, std::move(done.answer), done.close);
  }

  // ---- the loop -------------------------------------------------------------

  // No new connections and no new requests; the requests already taken are
  // answered, each with the end of its connection.
  void begin_shutdown() {
    shutting_down = true;
    shutdown_deadline = Clock::now() + options.stop_timeout;
    if (listener >= 0) {
      set_listener_watched(false);
      ::close(listener);
      listener = -1;
    }
    listener_paused_until.reset();
    std::vector<std::uint64_t> reading;
    for (auto& [id, c] : connections) {
      if (c->phase() == Phase::reading) reading.push_back(id);
    }
    for (std::uint64_t id : reading) {
      Connection& c = *connections.at(id);
      // A newcomer whose request has come, still waiting for a place, is
      // told to come back rather than cut off.
      if (c.waiting && c.http.framer().header_complete()) {
        answer_early(c, 503, {}, true);
      } else {
        close_connection(id);
      }
    }
  }

  bool answers_in_flight() const {
    return std::any_of(connections.begin(), connections.end(),
                       [](const auto& entry) { return entry.second->phase() != Phase::reading; });
  }

  void sweep(Clock::time_point now) {
    if (listener_paused_until && now >= *listener_paused_until) listener_paused_until.reset();
    watch_listener_if_room();
    std::vector<std::uint64_t> expired;
    for (auto& [id, c] : connections) {
      if (c->broken || (c->phase() != Phase::working && now >= c->deadline)) {
        expired.push_back(id);
      }
    }
    for (std::uint64_t id : expired) {
      Connection& c = *connections.at(id);
      if (c.broken) {
        close_connection(id);
        continue;
      }
      if (c.phase() == Phase::reading && c.waiting) {
        answer_early(c, 503, {}, true);
        continue;
      }
      if (c.phase() == Phase::reading && c.http.has_input()) {
        // Tell a slow client why, then close.
        answer_early(c, 408, {}, true);
        continue;
      }
      close_connection(id);
    }
  }

  vorla::Result<void> run() {
    if (!setup_error.empty()) return vorla::fail(setup_error);
    if (listener < 0 && !stopping.load()) return vorla::fail("not listening (bind() first)");
    if (listener >= 0 && !set_listener_watched(true)) {
      return vorla::fail(system_error("cannot watch the listening socket"));
    }
    Clock::time_point last_sweep = Clock::now();
    std::vector<epoll_event> events(256);
    while (true) {
      if (stopping.load() && !shutting_down) begin_shutdown();
      if (shutting_down && (!answers_in_flight() || Clock::now() >= shutdown_deadline)) break;
      const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(kSweepInterval.count()));
      if (n < 0 && errno != EINTR) return vorla::fail(system_error("waiting for events failed"));
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kListenerId) {
          accept_all();
        } else if (id == kWakeId) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
          for (FinishedJob& done : lanes.take_finished()) finish(done);
        } else if (auto it = connections.find(id); it != connections.end()) {
          on_event(*it->second, events[i].events);
        }
      }
      grant_places();
      scan_waiting_input();
      const auto now = Clock::now();
      if (now - last_sweep >= kSweepInterval) {
        last_sweep = now;
        sweep(now);
      }
    }
    return {};
  }

  ServeOptions options;
  std::string setup_error;
  Admission admission;
  WorkerLanes lanes;
  int epoll = -1;
  int wake = -1;
  int listener = -1;
  bool listener_watched = false;
  std::optional<Clock::time_point> listener_paused_until;
  std::atomic<bool> stopping{false};
  bool shutting_down = false;
  Clock::time_point shutdown_deadline;
  // Bytes of answers not yet sent, over every connection.
  std::size_t held_answer_bytes = 0;
  std::uint64_t next_id = 2;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::vector<std::uint64_t> to_scan;
};

EventServer::EventServer(Handler handler, ServeOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

EventServer::~EventServer() = default;

vorla::Result<int> EventServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (!impl_->setup_error.empty()) return vorla::fail(impl_->setup_error);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return vorla::fail("cannot resolve " + host);
  }
  std::string failure = "cannot bind to " + host + ":" + service;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      failure += std::string(": ") + std::strerror(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string ip;
    int bound_port = 0;
    address_of(bound, ip, bound_port);
    freeaddrinfo(found);
    if (impl_->listener >= 0) ::close(impl_->listener);
    impl_->listener = fd;
    return bound_port;
  }
  freeaddrinfo(found);
  return vorla::fail(failure);
}

vorla::Result<void> EventServer::run() { return impl_->run(); }

std::size_t EventServer::calls_in_progress() const { return impl_->lanes.in_progress(); }

void EventServer::stop() {
  impl_->stopping = true;
  impl_->signal_wake();
}

}  // namespace task_service
