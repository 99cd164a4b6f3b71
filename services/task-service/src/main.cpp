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

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "api.hpp"
#include "clock.hpp"
#include "crypto.hpp"
#include "database.hpp"
#include "log.hpp"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db_path;
  std::optional<std::string> time_zone;
  std::optional<std::string> chat_url;
};

constexpr std::size_t kWorkerThreads = 16;

constexpr const char* kUsage =
    "usage: task-service --db FILE [--host HOST] [--port N] [--time-zone ZONE] [--chat-url URL]\n"
    "  (the chat-completions key comes from TASK_SERVICE_CHAT_API_KEY)\n";

std::optional<int> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

vorla::Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return vorla::fail("missing value after " + name);
    const std::string value = argv[++i];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      auto port = parse_port(value);
      if (!port) return vorla::fail("not a port number: " + value);
      options.port = *port;
    } else if (name == "--db") {
      options.db_path = value;
    } else if (name == "--time-zone") {
      options.time_zone = value;
    } else if (name == "--chat-url") {
      options.chat_url = value;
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

  httplib::Server server;
  if (!server.is_valid()) return fail_setup("HTTP server could not be created");
  try {
    install_api(server, *database.value(), chat);
  } catch (const std::exception& e) {
    return fail_setup(std::string("cannot set up the API: ") + e.what());
  }
  // cpp-httplib writes the head and the body of an answer separately; with
  // Nagle's algorithm on, the body then waits for the client's delayed ACK
  // (about 40 ms on Linux) on every kept-alive call.
  server.set_tcp_nodelay(true);
  // A browser keeps up to six connections alive per origin, each holding a
  // worker while idle; leave room for the desktop page and a web page at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_keep_alive_max_count(1000);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
    if (port <= 0) return fail_setup("cannot bind to a free port on " + options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    return fail_setup("cannot bind to " + options.host + ":" + std::to_string(port));
  }

  // cpp-httplib's stop() does nothing until the accept loop runs, and a stop
  // signal can come as soon as the listening line is out: wait for the loop
  // (or its end) before stopping it.
  std::atomic<bool> listen_returned{false};
  std::thread stopper([&server, &listen_returned, stop_signals] {
    int received = 0;
    if (sigwait(&stop_signals, &received) == 0) {
      log::info(std::string("stopping on ") + strsignal(received));
    }
    while (!listen_returned.load()) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

  const bool listened = server.listen_after_bind();
  listen_returned = true;
  if (!listened) {
    log::error("the server stopped listening unexpectedly");
    // Wake the waiting thread so the process can end.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  log::info("stopped");
  return listened ? 0 : 1;
}
