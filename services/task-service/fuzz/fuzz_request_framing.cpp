// The parser sees bytes straight from the network. Whatever they are, it must
// not read past them, must give the same verdict however they are split
// into reads, and a complete request must end within them and come out the
// same, with a body no larger than the limit. The answer to it, read back as
// a client reads it, must end where its head and Content-Length say: a
// HEAD's (or a 204's) right after the head.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framing.hpp"
#include "http.hpp"

namespace {

// The bytes of one answer as a client frames them after sending `method`.
std::size_t answer_length(std::string_view wire, std::string_view method) {
  const auto head_end = wire.find("\r\n\r\n");
  if (head_end == std::string_view::npos) __builtin_trap();
  const std::string_view head = wire.substr(0, head_end + 2);
  const int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
  std::size_t length = 0;
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  if (const auto at = head.find(kLength); at != std::string_view::npos) {
    for (std::size_t i = at + kLength.size(); head[i] != '\r'; ++i) {
      length = length * 10 + static_cast<std::size_t>(head[i] - '0');
    }
  } else if (status != 204) {
    __builtin_trap();
  }
  const bool has_body = method != "HEAD" && status != 204;
  return head_end + 4 + (has_body ? length : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks where the reads are split.
  const std::size_t step = 1 + data[0] % 97;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  task_service::FramingLimits limits;
  limits.max_body_bytes = 4096;
  limits.max_head_bytes = 1024;
  limits.max_request_line = 256;

  task_service::RequestFramer whole(limits);
  const auto verdict = whole.scan(in);

  task_service::RequestFramer pieces(limits);
  auto status = task_service::RequestFramer::Status::more;
  for (std::size_t n = 0; n < in.size() && status == task_service::RequestFramer::Status::more;) {
    n = n + step < in.size() ? n + step : in.size();
    status = pieces.scan(in.substr(0, n));
  }
  if (in.empty()) status = pieces.scan(in);
  if (status != verdict) __builtin_trap();
  if (verdict == task_service::RequestFramer::Status::complete) {
    if (whole.length() > in.size() || whole.length() != pieces.length()) __builtin_trap();
    const auto a = whole.take_request(in);
    const auto b = pieces.take_request(in);
    if (a.method != b.method || a.target != b.target || a.path != b.path ||
        a.headers != b.headers || a.body != b.body) {
      __builtin_trap();
    }
    if (a.body.size() > limits.max_body_bytes || a.target.empty() || a.target[0] != '/') {
      __builtin_trap();
    }
    // Answered with what it sent, by a status the input picks.
    constexpr int kStatuses[] = {200, 201, 204, 400, 404, 503};
    const task_service::http::Response response{kStatuses[data[0] % 6], {}, a.target + a.body};
    const std::string wire = task_service::http::serialize(response, false, a.method);
    if (answer_length(wire, a.method) != wire.size()) __builtin_trap();
  }
  if (verdict == task_service::RequestFramer::Status::refused &&
      whole.refusal() != pieces.refusal()) {
    __builtin_trap();
  }
  return 0;
}
