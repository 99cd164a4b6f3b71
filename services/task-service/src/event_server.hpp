// Serves HTTP/1.1 from one event loop. The loop owns every connection: it
// reads until a request is complete, then hands the parsed request to a
// worker, and writes the worker's answer back itself. So a worker is only
// ever busy with a request that has fully arrived: idle kept-alive
// connections, slow headers, slow bodies and slow readers cost a socket and
// a buffer, never a worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framing.hpp"
#include "http.hpp"
#include "vorla/result.hpp"
#include "worker_lanes.hpp"

namespace task_service {

struct ServeOptions {
  FramingLimits framing;
  // A kept-alive connection with no request on the way.
  std::chrono::milliseconds idle_timeout{5000};
  // From the first byte of a request until all of it has arrived.
  std::chrono::milliseconds request_timeout{10000};
  // Without any progress of an answer being taken.
  std::chrono::milliseconds write_timeout{10000};
  // After stop(): how long the requests already received have to be
  // answered. Whoever starts the service gives a stop 5 s before killing it.
  std::chrono::milliseconds stop_timeout{4000};
  // Answers not yet taken by their clients, over all connections. A read
  // whose answer would pass it is answered 503 instead.
  std::size_t max_held_answer_bytes = 64 << 20;
  // After a closing answer: how long the rest of what the client sends is
  // read and dropped, so that closing does not reset the connection before
  // the client has read the answer.
  std::chrono::milliseconds drain_time{2000};
  // Connections served at once. Past them a newcomer waits, up to
  // `max_turned_away` of them at a time (further ones wait to be taken),
  // and has `quiet_before_eviction` to send its request head. With its head
  // it takes the place of a held connection that has been quiet for
  // `quiet_before_eviction` (read to the end, nothing sent since) or in its
  // head for `head_before_eviction`, the one at it longest first; without
  // one to give way, it is answered 503. The connections held are served
  // on. See Admission.
  std::size_t max_connections = 1000;
  std::size_t max_turned_away = 64;
  std::chrono::milliseconds quiet_before_eviction{1000};
  std::chrono::milliseconds head_before_eviction{1000};
  std::size_t keep_alive_max = 1000;
  // Lane 0 takes every call that `lane_for` does not send elsewhere.
  std::vector<Lane> lanes = {Lane{8, SIZE_MAX, 503, ""}};
  std::function<std::size_t(const http::Request&)> lane_for;
  // Requests with the same key are answered one after another, in the
  // order they arrived; "" for one that may run beside any other.
  std::function<std::string(const http::Request&)> order_key_for;
  // A write's answer is always given; the answer to any other call may be
  // replaced by a 503 when too many answers are held. Without it, every
  // call counts as a write.
  std::function<bool(const http::Request&)> is_write;
  // An answer the loop gives itself (refused framing, a full lane, a
  // request that timed out); `message` is empty when the status's usual
  // text will do. The answer's own status is the one sent.
  std::function<http::Response(std::string_view method, int status, std::string_view message,
                               std::string_view origin)>
      early_answer;
  // One line per answer written.
  std::function<void(std::string_view method, std::string_view path, int status)> log;
};

class EventServer {
 public:
  EventServer(Handler handler, ServeOptions options);
  ~EventServer();
  EventServer(const EventServer&) = delete;
  EventServer& operator=(const EventServer&) = delete;

  // Listens on `host`:`port` (0: a free port); returns the port, or why
  // the loop cannot serve (also when its own set-up failed).
  vorla::Result<int> bind(const std::string& host, int port);
  // Serves until stop(), then answers the requests already received, within
  // stop_timeout; the error says why the loop could not go on.
  vorla::Result<void> run();
  // From any thread, also before run() has begun (run() then returns at once).
  void stop();
  // Calls that workers have taken or wait to take; after run() has returned,
  // those that outlived stop_timeout.
  std::size_t calls_in_progress() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace task_service
