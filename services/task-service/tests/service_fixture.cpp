/*
 * Starts the task-service binary as a child process, learns its port from its first output line,
 * and gives tests two ways to talk to it. ServiceProcess spawns the service with --port 0 and
 * stops it with SIGTERM. ApiClient wraps an httplib client: it adds the bearer token and a JSON
 * Content-Type and parses replies into an Answer. RawConnection writes exact bytes and reads
 * answers back, keeping bytes it has read but not yet returned in pending_, which read_answer,
 * read_head and read_some share in call order. ServiceTest::start must run before api() is used;
 * restart brings up a new process on the same db_path().
 */
#include "service_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace task_service::testing {
namespace {

// Reads the first line of the child's standard output, up to a deadline.
std::string read_first_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("task-service did not start in time");
    pollfd pfd{fd, POLLIN, 0};
    // A poll timeout or interruption loops back to the deadline check, which throws once time runs
    // out.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    // Reads one byte per call so nothing after the newline is taken.
    char c;
    const ssize_t n = read(fd, &c, 1);
    // End of file or a read error means the child closed its stdout, as when it exits.
    if (n <= 0) throw std::runtime_error("task-service exited before listening: " + line);
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, hence the writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "task-service-test-XXXXXX");
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

ServiceProcess::ServiceProcess(const std::filesystem::path& db, const std::filesystem::path& log,
                               std::vector<std::string> extra_args) {
  // Port 0 leaves the choice of port to the service, which reports it in its first line.
  // extra_args are appended after the defaults.
  std::vector<std::string> args = {
      TASK_SERVICE_BINARY, "--host", "127.0.0.1", "--port", "0", "--db", db.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv points into args, which stays alive until after posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child after exec; only the dup2 copy on stdout
  // survives. Once the parent closes its write end, end of file on out[0] means the child closed
  // stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // stderr is appended to the log file, so runs that share one log keep earlier output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawn does no PATH search, so argv[0] must be a path to the binary.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  try {
    listening_line_ = read_first_line(out[0], std::chrono::seconds(15));
  } catch (...) {
    close(out[0]);
    kill_hard();
    throw;
  }
  close(out[0]);
  static const std::regex kLine(R"(listening on http://127\.0\.0\.1:(\d+))");
  std::smatch match;
  if (!std::regex_match(listening_line_, match, kLine)) {
    kill_hard();
    throw std::runtime_error("unexpected first line: " + listening_line_);
  }
  // The captured digits give the port that every client connects to.
  port_ = std::stoi(match[1]);
}

ServiceProcess::~ServiceProcess() {
  // A process still running when the object is destroyed is stopped with SIGTERM first.
  if (pid_ > 0) stop();
}

void ServiceProcess::kill_hard() {
  if (pid_ <= 0) return;
  // SIGKILL, then a blocking waitpid that reaps the child. Setting pid_ to -1 makes later stop and
  // kill_hard calls no-ops.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  // Polls every 2 ms for up to 10 s. It returns the raw wait status, so 0 means exit code 0, and
  // returns -1 when no process is running or it had to be killed.
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "task-service ignored SIGTERM for 10 s";
      kill_hard();
      return -1;
    }
    usleep(2000);
  }
  pid_ = -1;
  return status;
}

ApiClient::ApiClient(int port, std::chrono::seconds read_timeout) : client_("127.0.0.1", port) {
  client_.set_connection_timeout(5);
  // Connecting may take up to 5 s; each read waits up to read_timeout.
  client_.set_read_timeout(read_timeout.count());
}

RawConnection::RawConnection(int port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  if (receive_buffer > 0) {
    // An optional receive buffer size, set before connecting; 0 or less keeps the system default.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::read_answer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string& in = pending_;
  while (true) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      // Content-Length is matched at the start of a header line, in any letter case. Without it
      // the answer is taken to be the head alone.
      static const std::regex kLength(R"((?:^|\r\n)Content-Length: *(\d+))", std::regex::icase);
      std::smatch match;
      const std::string head = in.substr(0, head_end);
      if (std::regex_search(head, match, kLength)) length = std::stoul(match[1]);
      // An answer is complete at the head end, plus 4 for the blank line, plus the body length.
      // For example, a head ending at offset 100 with length 18 needs 122 bytes. Any extra bytes
      // stay in pending_ for the next call.
      if (in.size() >= head_end + 4 + length) {
        std::string answer = in.substr(0, head_end + 4 + length);
        in.erase(0, answer.size());
        return answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout or close, whatever is buffered is returned, possibly partial or empty, and the
    // buffer is cleared.
    if (left.count() <= 0) return std::exchange(in, {});
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::exchange(in, {});
    in.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string RawConnection::read_head(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto head_end = pending_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // The head keeps its closing blank line; any body bytes stay pending.
      std::string head = pending_.substr(0, head_end + 4);
      pending_.erase(0, head.size());
      return head;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A timeout or close returns empty text but leaves pending_ as it was.
    if (left.count() <= 0) return {};
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string RawConnection::read_some(std::size_t limit, std::chrono::milliseconds timeout) {
  // Buffered bytes are served first, without touching the socket.
  if (!pending_.empty()) {
    std::string out = pending_.substr(0, limit);
    pending_.erase(0, out.size());
    return out;
  }
  if (timeout.count() <= 0) return {};
  pollfd pfd{fd_, POLLIN, 0};
  // One poll and at most one recv: the result is empty on timeout, close or error.
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return {};
  std::string out(limit, '\0');
  const ssize_t n = ::recv(fd_, out.data(), limit, 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Half-closes the socket: the service sees end of input, while answers can still be read.
void RawConnection::close_sending() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::still_open() {
  char c;
  const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // A non-blocking peek: it returns true only when nothing is waiting and the peer has not closed.
  // A waiting byte and end of file both give false.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int status_of(const std::string& answer) {
  // Returns 0 when the text does not begin with an HTTP/1.0 or HTTP/1.1 status line.
  static const std::regex kStatus(R"(^HTTP/1\.[01] (\d{3}) )");
  std::smatch match;
  return std::regex_search(answer, match, kStatus) ? std::stoi(match[1]) : 0;
}

Answer ApiClient::send(const std::string& method, const std::string& path, const std::string& body,
                       const std::optional<std::string>& token, httplib::Headers headers) {
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(headers);
  // Empty GET and DELETE bodies go without a Content-Type. POST and PUT always carry one,
  // application/json unless the caller set their own.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body = body;
    if (!req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
  }
  auto result = client_.send(req);
  Answer answer;
  // On a transport failure the Answer is returned as default-constructed.
  if (!result) return answer;
  answer.status = result->status;
  answer.text = result->body;
  answer.headers = result->headers;
  // Parsed without exceptions: a non-JSON reply leaves body discarded, so is_object is false,
  // while text still holds the raw reply.
  answer.body = json::parse(result->body, nullptr, false);
  return answer;
}

Answer ApiClient::get(const std::string& path, const std::optional<std::string>& token) {
  return send("GET", path, "", token);
}
Answer ApiClient::del(const std::string& path, const std::optional<std::string>& token) {
  return send("DELETE", path, "", token);
}
Answer ApiClient::post(const std::string& path, const json& body,
                       const std::optional<std::string>& token) {
  return send("POST", path, body.dump(), token);
}
Answer ApiClient::put(const std::string& path, const json& body,
                      const std::optional<std::string>& token) {
  return send("PUT", path, body.dump(), token);
}

void ServiceTest::start(std::vector<std::string> extra_args) {
  service_ = std::make_unique<ServiceProcess>(db_path(), dir_.path() / "service.log",
                                              std::move(extra_args));
  api_ = std::make_unique<ApiClient>(service_->port());
}

void ServiceTest::restart(std::vector<std::string> extra_args) {
  // The client is destroyed before the process it talks to. service_.reset stops the old process
  // through its destructor before the new one opens the same db_path().
  api_.reset();
  service_.reset();
  start(std::move(extra_args));
}

std::string ServiceTest::register_user(const std::string& username, const std::string& password) {
  auto answer = api().post("/api/auth/register", {{"username", username}, {"password", password}});
  // On failure this records a non-fatal test failure and returns an empty token, so the test keeps
  // running.
  if (answer.status != 201 || !answer.body.contains("token")) {
    ADD_FAILURE() << "registration of " << username << " failed: " << answer.status << " "
                  << answer.text;
    return {};
  }
  return answer.body["token"].get<std::string>();
}

Answer ServiceTest::create_task(const std::string& token, const std::string& id,
                                const std::string& content, double x, double y) {
  return api().post("/api/tasks", {{"id", id}, {"content", content}, {"x", x}, {"y", y}}, token);
}

std::string day_key_in_zone(const std::string& zone, long long epoch_ms) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // localtime_r follows TZ only after tzset, so the zone is set, used, and then restored, or unset
  // if there was none before. Example: epoch_ms 0 with zone UTC gives 1970-01-01.
  setenv("TZ", zone.c_str(), 1);
  tzset();
  const std::time_t t = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return text;
}

}  // namespace task_service::testing
