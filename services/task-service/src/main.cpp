// task-service: the accounts, settings, tasks by day and calendar that the
// board talks to under /api, on SQLite.
//
//   task-service --host 127.0.0.1 --port 0 --db tasks.sqlite [--time-zone Asia/Shanghai]
//                [--chat-url https://host/v1/chat/completions]
//
// The chat-completions key is read from TASK_SERVICE_CHAT_API_KEY, never from
// the command line, where any user of the machine could read it.
//
// Port 0 picks a free port. Once the socket listens, exactly one line
// "listening on http://HOST:PORT" goes to standard output; everything else is
// logged on standard error.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "clock.hpp"
#include "crypto.hpp"
#include "database.hpp"
#include "event_server.hpp"
#include "log.hpp"
#include "routes.hpp"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db_path;
  std::optional<std::string> time_zone;
  std::optional<std::string> chat_url;
  std::optional<std::size_t> max_connections;
};

constexpr const char* kUsage =
    "usage: task-service --db FILE [--host HOST] [--port N] [--time-zone ZONE] [--chat-url URL]\n"
    "                    [--max-connections N]\n"
    "  (the chat-completions key comes from TASK_SERVICE_CHAT_API_KEY)\n";

constexpr std::size_t kMostConnections = 100'000;

vorla::Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return vorla::fail("missing value after " + name);
    const std::string value = argv[++i];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      auto port = task_service::http::parse_port(value);
      if (!port) return vorla::fail("not a port number: " + value);
      options.port = *port;
    } else if (name == "--db") {
      options.db_path = value;
    } else if (name == "--time-zone") {
      options.time_zone = value;
    } else if (name == "--chat-url") {
      options.chat_url = value;
    } else if (name == "--max-connections") {
      options.max_connections = task_service::http::parse_count(value, kMostConnections);
      if (!options.max_connections || *options.max_connections == 0) {
        return vorla::fail("not a number of connections from 1 to " +
                           std::to_string(kMostConnections) + ": " + value);
      }
    } else {
      return vorla::fail("unknown option " + name);
    }
  }
  if (options.db_path.empty()) return vorla::fail("--db FILE is required");
  return options;
}

int fail_setup(const std::string& message) {
  task_service::log::error(message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace task_service;

  auto parsed = parse_arguments(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "task-service: %s\n%s", parsed.error().c_str(), kUsage);
    return 2;
  }
  const Options& options = parsed.value();

  if (options.time_zone) {
    if (auto r = use_time_zone(*options.time_zone); !r) return fail_setup(r.error());
  }
  if (auto r = crypto::initialise(); !r) return fail_setup(r.error());

  // SIGINT and SIGTERM are taken by a waiting thread rather than a handler,
  // so stopping the server happens in ordinary code. Blocked before any
  // thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    return fail_setup("cannot block the stop signals");
  }
  // A client that hangs up mid-answer must not end the process.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return fail_setup("cannot ignore SIGPIPE");

  auto database = Database::open(options.db_path);
  if (!database) return fail_setup(database.error());

  std::optional<ChatEndpoint> chat;
  if (options.chat_url) {
    auto endpoint = parse_chat_url(*options.chat_url);
    if (!endpoint) {
      std::fprintf(stderr, "task-service: %s\n%s", endpoint.error().c_str(), kUsage);
      return 2;
    }
    if (const char* key = std::getenv("TASK_SERVICE_CHAT_API_KEY")) endpoint.value().api_key = key;
    chat = std::move(endpoint.value());
  }

  std::unique_ptr<Routes> routes;
  try {
    routes = std::make_unique<Routes>(*database.value(), chat);
  } catch (const std::exception& e) {
    return fail_setup(std::string("cannot set up the API: ") + e.what());
  }
  ServeOptions serve = routes->serve_options();
  if (options.max_connections) serve.max_connections = *options.max_connections;
  // Each connection is a descriptor, also one being turned away; keep room
  // for the database and the chat's own connections under whatever limit
  // the process has.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted =
        std::min<rlim_t>(files.rlim_max, serve.max_connections + serve.max_turned_away + 128);
    if (files.rlim_cur < wanted) {
      files.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    const rlim_t reserved = serve.max_turned_away + 128;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < serve.max_connections + reserved) {
      serve.max_connections = files.rlim_cur > reserved + 64 ? files.rlim_cur - reserved : 64;
    }
  }
  EventServer server([&routes](http::Request& request) { return routes->serve(request); },
                     std::move(serve));

  auto bound = server.bind(options.host, options.port);
  if (!bound) return fail_setup(bound.error());
  const int port = bound.value();

  // stop() also holds when it comes before the loop has begun.
  std::atomic<bool> listen_returned{false};
  std::thread stopper([&server, &listen_returned, stop_signals] {
    int received = 0;
    if (sigwait(&stop_signals, &received) == 0 && !listen_returned.load()) {
      log::info(std::string("stopping on ") + strsignal(received));
    }
    server.stop();
  });

  log::info("database " + options.db_path + ", time zone " +
            (options.time_zone ? *options.time_zone : std::string("of the system")));
  // The endpoint only; the key is never logged.
  log::info(chat ? "knowledge chat via " + chat->origin + chat->path +
                       (chat->api_key.empty() ? " (no key)" : " (key set)")
                 : std::string("knowledge chat not configured"));
  std::cout << "listening on http://" << options.host << ":" << port << std::endl;
  if (!std::cout) {
    // Whoever started us cannot learn the port; serving would be pointless.
    listen_returned = true;
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return fail_setup("cannot write the listening line to standard output");
  }

  const vorla::Result<void> served = server.run();
  const bool listened = served.ok();
  listen_returned = true;
  if (!listened) {
    log::error("the server stopped listening unexpectedly: " + served.error());
    // Wake the waiting thread so the process can end.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  // Refusals still counted, not yet told.
  log::flush_refusals();
  if (const std::size_t unfinished = server.calls_in_progress(); listened && unfinished > 0) {
    // A call still waiting on the chat's upstream, say: the answers that
    // could be given have been, and every commit is on disk, so the process
    // ends without waiting for the workers.
    log::warn("stopped with " + std::to_string(unfinished) + " calls unanswered");
    std::_Exit(0);
  }
  log::info("stopped");
  return listened ? 0 : 1;
}
