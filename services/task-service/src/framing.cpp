#include "framing.hpp"

#include <algorithm>
#include <cctype>

namespace task_service {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A line without its ending; `end` is set past the '\n'. False while the line
// is not complete.
bool next_line(std::string_view in, std::size_t from, std::string_view& line, std::size_t& end) {
  const auto newline = in.find('\n', from);
  if (newline == std::string_view::npos) return false;
  line = in.substr(from, newline - from);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  end = newline + 1;
  return true;
}

constexpr std::size_t kMaxChunkSizeLine = 1024;

}  // namespace

RequestFramer::Status RequestFramer::refuse(int status) {
  refusal_ = status;
  return Status::refused;
}

RequestFramer::Status RequestFramer::scan(std::string_view in) {
  if (refusal_ != 0) return Status::refused;
  if (chunked_ && length_ != 0) return Status::complete;
  if (header_end_ == 0) {
    const Status status = scan_header(in);
    if (status != Status::complete) return status;
    if (chunked_) {
      chunk_pos_ = header_end_;
    } else {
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
    const bool first = header_scanned_ == 0;
    header_scanned_ = end;
    // The request line's own limit first, as for a request line still
    // arriving: the verdict must not depend on how the bytes were split.
    if (first && line.size() > limits_.max_request_line) return refuse(414);
    if (end > limits_.max_header_bytes + limits_.max_request_line) return refuse(431);
    if (first) {
      // Method SP target SP version; whatever else is wrong with it the
      // worker's parser answers.
      const auto space = line.find(' ');
      const auto second = space == std::string_view::npos ? space : line.find(' ', space + 1);
      if (second == std::string_view::npos) return refuse(400);
      request_line_ = line;
      method_ = line.substr(0, space);
      const std::string_view target = line.substr(space + 1, second - space - 1);
      path_ = target.substr(0, target.find('?'));
      http10_ = line.substr(second + 1) == "HTTP/1.0";
      continue;
    }
    if (line.empty()) {
      header_end_ = end;
      // Refused only now, so that the answer can still carry what the
      // whole head said (the origin, for one).
      if (pending_refusal_ != 0) return refuse(pending_refusal_);
      if (http10_ && !keep_alive_) close_ = true;
      if (chunked_ && has_length_) return refuse(400);
      if (other_coding_) return refuse(501);
      return Status::complete;
    }
    if (!read_header_line(line) && pending_refusal_ == 0) pending_refusal_ = 400;
  }
  const std::size_t pending = in.size() - header_scanned_;
  // One byte more than the limit may still be the '\r' of the line's end.
  if (header_scanned_ == 0 && pending > limits_.max_request_line + 1) return refuse(414);
  if (in.size() > limits_.max_header_bytes + limits_.max_request_line) return refuse(431);
  return Status::more;
}

bool RequestFramer::read_header_line(std::string_view line) {
  // A folded line continues the previous header, a form no client of ours
  // sends and that parsers disagree on.
  if (line.front() == ' ' || line.front() == '\t') return false;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (equals_ignoring_case(name, "Content-Length")) {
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
    if (has_length_ && length != content_length_) return false;
    has_length_ = true;
    content_length_ = length;
    if (length > limits_.max_body_bytes && pending_refusal_ == 0) pending_refusal_ = 413;
  } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
    if (equals_ignoring_case(value, "chunked") && !chunked_) {
      chunked_ = true;
    } else {
      other_coding_ = true;
    }
  } else if (equals_ignoring_case(name, "Expect")) {
    if (!equals_ignoring_case(value, "100-continue")) {
      if (pending_refusal_ == 0) pending_refusal_ = 417;
      return true;
    }
    expects_continue_ = true;
  } else if (equals_ignoring_case(name, "Connection")) {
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
  while (chunk_pos_ < in.size() || chunk_part_ == ChunkPart::data) {
    switch (chunk_part_) {
      case ChunkPart::size_line: {
        if (!next_line(in, chunk_pos_, line, end)) {
          return in.size() - chunk_pos_ > kMaxChunkSizeLine ? refuse(400) : Status::more;
        }
        if (end - chunk_pos_ > kMaxChunkSizeLine) return refuse(400);
        overhead_ += end - chunk_pos_;
        if (overhead_ > limits_.max_chunk_overhead) return refuse(413);
        chunk_pos_ = end;
        std::size_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
          const int value = std::isxdigit(static_cast<unsigned char>(c))
                                ? (std::isdigit(static_cast<unsigned char>(c))
                                       ? c - '0'
                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                : -1;
          if (value < 0) break;
          if (++digits > 8) return refuse(413);
          size = size * 16 + static_cast<std::size_t>(value);
        }
        if (digits == 0) return refuse(400);
        const std::string_view rest = line.substr(digits);
        if (!rest.empty() && rest.front() != ';' && rest.front() != ' ' && rest.front() != '\t') {
          return refuse(400);
        }
        if (size == 0) {
          chunk_part_ = ChunkPart::trailer;
          break;
        }
        body_seen_ += size;
        if (body_seen_ > limits_.max_body_bytes) return refuse(413);
        chunk_left_ = size;
        chunk_part_ = ChunkPart::data;
        break;
      }
      case ChunkPart::data: {
        const std::size_t take = std::min(chunk_left_, in.size() - chunk_pos_);
        chunk_pos_ += take;
        chunk_left_ -= take;
        if (chunk_left_ != 0) return Status::more;
        chunk_part_ = ChunkPart::data_end;
        break;
      }
      case ChunkPart::data_end: {
        if (in[chunk_pos_] == '\n') {
          chunk_pos_ += 1;
        } else if (in[chunk_pos_] == '\r') {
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
        length_ = end;
        return Status::complete;
      }
    }
  }
  return Status::more;
}

}  // namespace task_service
