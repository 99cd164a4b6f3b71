// The HTTP messages the service reads and writes, the one table of the
// statuses it answers with, and the writing of an answer onto the wire.
// Requests come from the framer in framing.hpp, which is the only parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace task_service::http {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method;
  // The request target as sent, and its path: up to any '?', %XX decoded.
  std::string target;
  std::string path;
  std::vector<Header> headers;
  // Without any chunked coding: the bytes the client meant.
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  // Set by the router: [0] the whole path, then the path's parameters.
  std::vector<std::string> matches;

  bool has_header(std::string_view name) const;
  // The first value of `name` (any case), or "".
  std::string get_header_value(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // Replaces any earlier value of `name`.
  void set_header(std::string_view name, std::string_view value);
  void set_content(std::string body_text, std::string_view content_type);
};

// The reason phrase of the status line, and the text a refusal gives the
// user when its call has nothing more exact to say.
std::string_view reason_phrase(int status);
std::string_view message_for_status(int status);

// Status line, headers, Content-Length and the connection's fate, then the
// body. The answer to a HEAD (`request_method`) says the length of the body
// a GET would get and leaves the body out: its client reads none, and the
// next answer on the connection must come right after the head.
std::string serialize(const Response& response, bool close_connection,
                      std::string_view request_method = {});

bool equals_ignoring_case(std::string_view a, std::string_view b);
// Without the spaces and tabs around it.
std::string_view trim(std::string_view text);
// A whole number written in decimal digits only, none above `max`.
std::optional<std::size_t> parse_count(std::string_view text, std::size_t max);
// A port as written in an address or an option: digits only, at most 65535.
std::optional<int> parse_port(std::string_view text);

}  // namespace task_service::http
