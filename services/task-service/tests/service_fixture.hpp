// Black-box harness: starts the real task-service binary on a free loopback
// port with a database in a fresh temporary folder, and talks to it over HTTP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace task_service::testing {

using nlohmann::json;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One running server process. Stopped with SIGTERM (and waited for) when
// destroyed, unless kill_hard() ended it first.
class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& db, const std::filesystem::path& log,
                 std::vector<std::string> extra_args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  const std::string& listening_line() const { return listening_line_; }
  // SIGKILL: no clean-up, no chance to flush anything.
  void kill_hard();
  // SIGTERM and the exit status.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string listening_line_;
};

struct Answer {
  int status = 0;  // 0: no answer at all
  json body;       // discarded when the body was not JSON
  std::string text;
  httplib::Headers headers;
};

// A client for one server; `token` is sent as a Bearer token when set.
class ApiClient {
 public:
  explicit ApiClient(int port, std::chrono::seconds read_timeout = std::chrono::seconds(20));
  Answer get(const std::string& path, const std::optional<std::string>& token = {});
  Answer del(const std::string& path, const std::optional<std::string>& token = {});
  Answer post(const std::string& path, const json& body,
              const std::optional<std::string>& token = {});
  Answer put(const std::string& path, const json& body,
             const std::optional<std::string>& token = {});
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const std::optional<std::string>& token, httplib::Headers headers = {});

 private:
  httplib::Client client_;
};

// A bare TCP connection, for what an HTTP client will not send: nothing at
// all, half a request, broken framing.
class RawConnection {
 public:
  // `receive_buffer` (bytes, when not 0) keeps what the system buffers for
  // this side small, as for a client that reads slowly.
  explicit RawConnection(int port, int receive_buffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // One answer (head and Content-Length body), or what came before `timeout`
  // passed or the server closed.
  std::string read_answer(std::chrono::milliseconds timeout);
  // The head of the next answer (up to its empty line); the body stays to be
  // read. "" when none came before `timeout` or the end.
  std::string read_head(std::chrono::milliseconds timeout);
  // Up to `limit` bytes, of what is buffered first; "" at the end or when
  // nothing came before `timeout`.
  std::string read_some(std::size_t limit, std::chrono::milliseconds timeout);
  // Ends our sending side; the server may still answer.
  void close_sending();
  // The server has not closed this connection (nothing to read, no end).
  bool still_open();

 private:
  int fd_ = -1;
  std::string pending_;
};

// The status of an answer read by RawConnection; 0 when there is none.
int status_of(const std::string& answer);

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::vector<std::string> extra_args = {});
  void restart(std::vector<std::string> extra_args = {});

  // Registers a fresh account and returns its token.
  std::string register_user(const std::string& username,
                            const std::string& password = "secret-password");
  // Creates a task (id, content, x, y) and returns the answer.
  Answer create_task(const std::string& token, const std::string& id,
                     const std::string& content = "写周报", double x = 10, double y = 20);

  ApiClient& api() { return *api_; }
  ServiceProcess& service() { return *service_; }
  std::filesystem::path db_path() const { return dir_.path() / "tasks.sqlite"; }

 private:
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<ApiClient> api_;
};

// Today's date key in the named zone, computed independently of the server.
std::string day_key_in_zone(const std::string& zone, long long epoch_ms);

}  // namespace task_service::testing
