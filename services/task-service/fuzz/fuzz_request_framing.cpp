// The parser sees bytes straight from the network. Whatever they are, it must
// not read past them, must give the same verdict however they are split
// into reads, and a complete request must end within them and come out the
// same, with a body no larger than the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framing.hpp"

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
  }
  if (verdict == task_service::RequestFramer::Status::refused &&
      whole.refusal() != pieces.refusal()) {
    __builtin_trap();
  }
  return 0;
}
