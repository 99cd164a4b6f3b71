// The service's one HTTP/1.1 request parser. It reads the bytes received so
// far, without handing the connection to a worker: the request line and
// headers, then a body by Content-Length or chunked coding. Requests that
// cannot be valid (a length that is not a number, a head or a body over its
// limit, a broken chunk) are refused as soon as that is known, before their
// body arrives. A complete request is then taken out whole, its body without
// the chunked coding, for the router.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http.hpp"

namespace task_service {

struct FramingLimits {
  std::size_t max_request_line = 8192;
  // The whole head: request line, header lines and the empty line after them.
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1 << 20;
  // Chunk-size lines and extensions on top of the body itself.
  std::size_t max_chunk_overhead = 64 * 1024;
};

class RequestFramer {
 public:
  enum class Status { more, complete, refused };

  explicit RequestFramer(FramingLimits limits = {}) : limits_(limits) {}

  // `in` holds the bytes of the current request from its first byte on,
  // possibly followed by more; each call sees at least the bytes of the
  // previous one. Work already done is not repeated.
  Status scan(std::string_view in);

  // Ready to look at the next request.
  void reset() { *this = RequestFramer(limits_); }

  // Once complete: the request, from the same bytes `scan` saw.
  http::Request take_request(std::string_view in) const;

  bool header_complete() const { return header_end_ != 0; }
  // Once complete: the bytes of the whole request.
  std::size_t length() const { return length_; }
  // Once refused: the status to answer with.
  int refusal() const { return refusal_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }
  bool has_body() const { return chunked_ || content_length_ > 0; }

  // From the head as far as it has been read, for answers given before the
  // request is complete.
  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  const std::string& origin() const { return origin_; }
  bool asks_to_close() const { return close_; }

 private:
  Status refuse(int status);
  Status scan_header(std::string_view in);
  Status scan_chunks(std::string_view in);
  bool read_request_line(std::string_view line);
  bool read_header_line(std::string_view line);

  FramingLimits limits_;
  std::size_t header_scanned_ = 0;
  std::size_t header_end_ = 0;
  std::size_t length_ = 0;
  int refusal_ = 0;
  int pending_refusal_ = 0;

  std::string method_;
  std::string target_;
  std::string path_;
  std::vector<http::Header> headers_;
  std::string origin_;
  bool close_ = false;
  bool http10_ = false;
  bool keep_alive_ = false;
  bool expects_continue_ = false;
  bool has_length_ = false;
  bool chunked_ = false;
  bool other_coding_ = false;
  std::size_t content_length_ = 0;

  // Chunked bodies: where the next chunk-size line starts, the data still to
  // come of the current chunk, how much body has been seen, and where in the
  // bytes each chunk's data lies.
  enum class ChunkPart { size_line, data, data_end, trailer };
  ChunkPart chunk_part_ = ChunkPart::size_line;
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_left_ = 0;
  std::size_t body_seen_ = 0;
  std::size_t overhead_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> chunk_data_;
};

}  // namespace task_service
