/*
 * Implements RequestFramer's incremental scan. Each call resumes from offsets kept in the framer
 * (header_scanned_, chunk_pos_) over a buffer that only grows, so lines already read are not read
 * again. scan_header walks the head line by line, and read_request_line and read_header_line fill
 * in the method, path, headers and body-framing flags. A bad header is held in pending_refusal_
 * until the empty line, so the answer can still use the whole head. The body is then framed by a
 * fixed length or by the chunk state machine in scan_chunks, which records where each chunk's data
 * lies; take_request copies those ranges out once the request is complete.
 */
#include "framing.hpp"

#include <algorithm>
#include <cctype>

namespace task_service {
namespace {

using http::equals_ignoring_case;
using http::trim;

// A line without its ending; `end` is set past the '\n'. False while the line
// is not complete.
bool next_line(std::string_view in, std::size_t from, std::string_view& line, std::size_t& end) {
  const auto newline = in.find('\n', from);
  if (newline == std::string_view::npos) return false;
  line = in.substr(from, newline - from);
  // Lines end at '\n' and a '\r' before it is dropped, so bare-LF line endings are accepted as
  // well as CRLF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  end = newline + 1;
  return true;
}

// Bounds one chunk-size or trailer line including its ending; a longer line is refused with 400,
// whether or not it has ended.
constexpr std::size_t kMaxChunkSizeLine = 1024;

// The characters of a method or a header name (RFC 9110 "tchar").
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Returns -1 for a non-hex character; used both for %XX escapes and for chunk sizes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; a '%' that does not start one stays as it is.
std::string decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Two characters must follow the '%': for "%4" at the end, i + 2 equals the size, so the '%'
    // is copied as it is, while "%2f" becomes '/' (2 * 16 + 15 = 47).
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace

RequestFramer::Status RequestFramer::refuse(int status) {
  refusal_ = status;
  return Status::refused;
}

RequestFramer::Status RequestFramer::scan(std::string_view in) {
  // A refusal sticks: later calls with more bytes keep returning refused until reset().
  if (refusal_ != 0) return Status::refused;
  // For chunked bodies only the final trailer line sets length_, so a nonzero length_ means the
  // request was already found complete.
  if (chunked_ && length_ != 0) return Status::complete;
  if (header_end_ == 0) {
    const Status status = scan_header(in);
    if (status != Status::complete) return status;
    if (chunked_) {
      chunk_pos_ = header_end_;
    } else {
      // Example: a 120-byte head with Content-Length 30 gives length_ 150; bytes beyond that
      // belong to the next pipelined request.
      length_ = header_end_ + content_length_;
    }
  }
  if (chunked_) return scan_chunks(in);
  return in.size() >= length_ ? Status::complete : Status::more;
}

RequestFramer::Status RequestFramer::scan_header(std::string_view in) {
  std::string_view line;
  std::size_t end = 0;
  while (next_line(in, header_scanned_, line, end)) {
    // header_scanned_ is 0 only until the request line has been consumed, so `first` marks that
    // line.
    const bool first = header_scanned_ == 0;
    header_scanned_ = end;
    // The request line's own limit first, as for a request line still
    // arriving: the verdict must not depend on how the bytes were split.
    if (first && line.size() > limits_.max_request_line) return refuse(414);
    // `end` counts from the request's first byte, so this bounds the head so far, line endings
    // included.
    if (end > limits_.max_head_bytes) return refuse(431);
    if (first) {
      if (!read_request_line(line)) return refuse(400);
      continue;
    }
    if (line.empty()) {
      header_end_ = end;
      // Refused only now, so that the answer can still carry what the
      // whole head said (the origin, for one).
      if (pending_refusal_ != 0) return refuse(pending_refusal_);
      // HTTP/1.0 closes after the answer unless it sent Connection: keep-alive.
      if (http10_ && !keep_alive_) close_ = true;
      // With both Content-Length and chunked coding the body's end cannot be told unambiguously,
      // so the request is refused.
      if (chunked_ && has_length_) return refuse(400);
      if (other_coding_) return refuse(501);
      return Status::complete;
    }
    // Only the first bad header decides the status; later lines are still scanned so the empty
    // line can be reached.
    if (!read_header_line(line) && pending_refusal_ == 0) pending_refusal_ = 400;
  }
  const std::size_t pending = in.size() - header_scanned_;
  // One byte more than the limit may still be the '\r' of the line's end.
  if (header_scanned_ == 0 && pending > limits_.max_request_line + 1) return refuse(414);
  // A head still lacking its empty line is refused once the buffer passes max_head_bytes, even
  // before any further line ends.
  if (in.size() > limits_.max_head_bytes) return refuse(431);
  return Status::more;
}

// Method SP target SP version, each in its one form: a target in origin
// form, HTTP/1.0 or HTTP/1.1.
bool RequestFramer::read_request_line(std::string_view line) {
  // Exactly one space must separate the parts: "GET  / HTTP/1.1" yields an empty target and is
  // refused.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const auto second = line.find(' ', space + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, space);
  const std::string_view target = line.substr(space + 1, second - space - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty() || target.front() != '/') return false;
  if (std::any_of(target.begin(), target.end(),
                  [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  method_ = method;
  target_ = target;
  // The query is cut at a literal '?' before decoding, so an encoded %3F becomes a '?' inside the
  // path.
  path_ = decode_path(target.substr(0, target.find('?')));
  http10_ = version == "HTTP/1.0";
  return true;
}

bool RequestFramer::read_header_line(std::string_view line) {
  // A folded line continues the previous header, a form no client of ours
  // sends and that parsers disagree on.
  if (line.front() == ' ' || line.front() == '\t') return false;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (!is_token(name)) return false;
  if (std::any_of(value.begin(), value.end(),
                  [](unsigned char c) { return c == '\r' || c == '\0'; })) {
    return false;
  }
  // Stored once name and value pass their checks, so a Content-Length rejected below still appears
  // in headers_.
  headers_.emplace_back(std::string(name), std::string(value));
  if (equals_ignoring_case(name, "Content-Length")) {
    // At most 18 digits keeps the value below 10^18, so the loop below cannot overflow a 64-bit
    // size_t. A longer value made only of digits gets 413; an empty or otherwise malformed one
    // gets 400.
    if (value.empty() || value.size() > 18) {
      const bool digits =
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!value.empty() && digits && pending_refusal_ == 0) pending_refusal_ = 413;
      return false;
    }
    std::size_t length = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // Repeated Content-Length headers are accepted only when they agree.
    if (has_length_ && length != content_length_) return false;
    has_length_ = true;
    content_length_ = length;
    if (length > limits_.max_body_bytes && pending_refusal_ == 0) pending_refusal_ = 413;
  } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
    // Only a single "chunked" is understood; a second one or any other coding ends in 501 once the
    // head is complete.
    if (equals_ignoring_case(value, "chunked") && !chunked_) {
      chunked_ = true;
    } else {
      other_coding_ = true;
    }
  } else if (equals_ignoring_case(name, "Expect")) {
    if (!equals_ignoring_case(value, "100-continue")) {
      // Returns true: the line is well formed, and only its expectation is refused, with 417.
      if (pending_refusal_ == 0) pending_refusal_ = 417;
      return true;
    }
    expects_continue_ = true;
  } else if (equals_ignoring_case(name, "Connection")) {
    // The whole value is compared, so a list such as "close, upgrade" sets neither flag.
    if (equals_ignoring_case(value, "close")) close_ = true;
    if (equals_ignoring_case(value, "keep-alive")) keep_alive_ = true;
  } else if (equals_ignoring_case(name, "Origin")) {
    origin_ = value;
  }
  return true;
}

RequestFramer::Status RequestFramer::scan_chunks(std::string_view in) {
  std::string_view line;
  std::size_t end = 0;
  // The data state may run with no unread bytes left; it then takes nothing and reports more.
  while (chunk_pos_ < in.size() || chunk_part_ == ChunkPart::data) {
    switch (chunk_part_) {
      case ChunkPart::size_line: {
        if (!next_line(in, chunk_pos_, line, end)) {
          // A size line that has not ended is refused once it is longer than the limit, so an
          // endless line cannot keep growing the buffer.
          return in.size() - chunk_pos_ > kMaxChunkSizeLine ? refuse(400) : Status::more;
        }
        if (end - chunk_pos_ > kMaxChunkSizeLine) return refuse(400);
        // overhead_ counts size lines with their endings over all chunks; "1a;x=y\r\n" adds 8.
        overhead_ += end - chunk_pos_;
        if (overhead_ > limits_.max_chunk_overhead) return refuse(413);
        chunk_pos_ = end;
        std::size_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
          const int value = hex_value(c);
          if (value < 0) break;
          // Eight hex digits cap a chunk at 0xFFFFFFFF; leading zeros count as digits too.
          if (++digits > 8) return refuse(413);
          size = size * 16 + static_cast<std::size_t>(value);
        }
        if (digits == 0) return refuse(400);
        const std::string_view rest = line.substr(digits);
        // Only an extension (';') or whitespace may follow the digits: "1a;x=y" declares 26 bytes
        // of data.
        if (!rest.empty() && rest.front() != ';' && rest.front() != ' ' && rest.front() != '\t') {
          return refuse(400);
        }
        if (size == 0) {
          chunk_part_ = ChunkPart::trailer;
          break;
        }
        body_seen_ += size;
        // The body limit is checked against the declared size, before that chunk's data arrives.
        if (body_seen_ > limits_.max_body_bytes) return refuse(413);
        chunk_left_ = size;
        chunk_part_ = ChunkPart::data;
        break;
      }
      case ChunkPart::data: {
        const std::size_t take = std::min(chunk_left_, in.size() - chunk_pos_);
        if (take > 0) {
          // Consecutive pieces of one chunk extend its range.
          if (!chunk_data_.empty() &&
              chunk_data_.back().first + chunk_data_.back().second == chunk_pos_) {
            chunk_data_.back().second += take;
          } else {
            chunk_data_.emplace_back(chunk_pos_, take);
          }
        }
        chunk_pos_ += take;
        chunk_left_ -= take;
        if (chunk_left_ != 0) return Status::more;
        chunk_part_ = ChunkPart::data_end;
        break;
      }
      case ChunkPart::data_end: {
        // The chunk data must be followed directly by its line ending; a lone '\n' is accepted, as
        // next_line also does.
        if (in[chunk_pos_] == '\n') {
          chunk_pos_ += 1;
        } else if (in[chunk_pos_] == '\r') {
          // A '\r' as the last byte received waits for its '\n'.
          if (chunk_pos_ + 1 >= in.size()) return Status::more;
          if (in[chunk_pos_ + 1] != '\n') return refuse(400);
          chunk_pos_ += 2;
        } else {
          return refuse(400);
        }
        chunk_part_ = ChunkPart::size_line;
        break;
      }
      case ChunkPart::trailer: {
        if (!next_line(in, chunk_pos_, line, end)) {
          return in.size() - chunk_pos_ > kMaxChunkSizeLine ? refuse(400) : Status::more;
        }
        // Trailer fields are not read by anything here; refusing them keeps
        // the framing as simple as the worker's parser expects.
        if (!line.empty()) return refuse(400);
        // The request ends after the empty line that closes the trailer; any bytes after it are
        // left for the next request.
        length_ = end;
        return Status::complete;
      }
    }
  }
  return Status::more;
}

// `in` must hold the same bytes scan last reported complete, because chunk_data_ and header_end_
// are offsets into it.
http::Request RequestFramer::take_request(std::string_view in) const {
  http::Request request;
  request.method = method_;
  request.target = target_;
  request.path = path_;
  request.headers = headers_;
  if (chunked_) {
    request.body.reserve(body_seen_);
    // The ranges are appended in order, which drops the size lines and line endings between
    // chunks.
    for (const auto& [at, size] : chunk_data_) request.body.append(in.substr(at, size));
  } else {
    // Bytes past header_end_ + content_length_ are not part of this request.
    request.body = in.substr(header_end_, content_length_);
  }
  return request;
}

}  // namespace task_service
