/*
 * Provides HTTP helpers: case-insensitive comparison, trimming, bounded number parsing, header
 * lookup on requests and responses, and turning a response into HTTP/1.1 bytes. One table gives
 * each status the service sends its reason phrase and, where set, a default message. reason_phrase
 * and message_for_status fall back by status class for codes missing from the table or, for
 * messages, codes with an empty message.
 */
#include "http.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace task_service::http {
namespace {

struct StatusText {
  int status;
  std::string_view reason;
  std::string_view message;
};

// Every status the service answers with, in one place.
constexpr std::array kStatuses = {
    StatusText{100, "Continue", ""},
    StatusText{200, "OK", ""},
    StatusText{201, "Created", ""},
    StatusText{204, "No Content", ""},
    StatusText{400, "Bad Request", "请求格式错误"},
    StatusText{401, "Unauthorized", "未登录或登录已过期"},
    StatusText{404, "Not Found", "接口不存在"},
    StatusText{405, "Method Not Allowed", "不支持的请求方法"},
    StatusText{408, "Request Timeout", "请求超时"},
    StatusText{409, "Conflict", ""},
    StatusText{413, "Payload Too Large", "请求体过大"},
    StatusText{414, "URI Too Long", "请求地址过长"},
    StatusText{415, "Unsupported Media Type", "请求内容须为 JSON (Content-Type: application/json)"},
    StatusText{417, "Expectation Failed", "不支持的 Expect 请求头"},
    StatusText{429, "Too Many Requests", "请求过于频繁，请稍后再试"},
    StatusText{431, "Request Header Fields Too Large", "请求头过大"},
    StatusText{500, "Internal Server Error", "服务器内部错误"},
    StatusText{501, "Not Implemented", "不支持的传输编码"},
    StatusText{502, "Bad Gateway", ""},
    StatusText{503, "Service Unavailable", "服务繁忙，请稍后再试"},
};

// Returns nullptr for a status missing from the table; both callers then fall back by status
// class.
const StatusText* find_status(int status) {
  const auto it = std::find_if(kStatuses.begin(), kStatuses.end(),
                               [status](const StatusText& s) { return s.status == status; });
  return it == kStatuses.end() ? nullptr : &*it;
}

// When a name repeats, the first match wins.
const Header* find_header(const std::vector<Header>& headers, std::string_view name) {
  const auto it = std::find_if(headers.begin(), headers.end(), [name](const Header& h) {
    return equals_ignoring_case(h.first, name);
  });
  return it == headers.end() ? nullptr : &*it;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // The arguments are unsigned char, so bytes above 127 are valid arguments to
           // std::tolower.
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Example with max 65535: "65536" passes every prefix until the last digit makes 65536, which is
// refused; "" and "+1" also give nullopt.
std::optional<std::size_t> parse_count(std::string_view text, std::size_t max) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Checked at each digit, so that the next one cannot overflow.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<int> parse_port(std::string_view text) {
  // Over five characters is never accepted, which also bounds leading zeros: "00080" gives 80 but
  // "000080" is refused.
  if (text.size() > 5) return std::nullopt;
  const auto port = parse_count(text, 65535);
  return port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

bool Request::has_header(std::string_view name) const { return find_header(headers, name); }

std::string Request::get_header_value(std::string_view name) const {
  const Header* header = find_header(headers, name);
  return header ? header->second : std::string();
}

bool Response::has_header(std::string_view name) const { return find_header(headers, name); }

void Response::set_header(std::string_view name, std::string_view value) {
  // Every earlier header with that name, in any letter case, is removed first, so the response
  // carries it once.
  std::erase_if(headers, [name](const Header& h) { return equals_ignoring_case(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

void Response::set_content(std::string body_text, std::string_view content_type) {
  body = std::move(body_text);
  set_header("Content-Type", content_type);
}

std::string_view reason_phrase(int status) {
  if (const StatusText* s = find_status(status)) return s->reason;
  // Unknown 5xx codes get the general server-error phrase, and any other unknown code a plain
  // "Error".
  return status >= 500 ? "Internal Server Error" : "Error";
}

std::string_view message_for_status(int status) {
  if (const StatusText* s = find_status(status); s && !s->message.empty()) return s->message;
  return status >= 500 ? "服务器内部错误" : "请求失败";
}

std::string serialize(const Response& response, bool close_connection,
                      std::string_view request_method) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += reason_phrase(response.status);
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // A 204 has no body and says nothing of its length.
  if (response.status != 204)
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // A Connection header is always written, after the handler's own headers, so keep-alive is
  // stated explicitly as well as close.
  out += close_connection ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  // For HEAD the Content-Length above still gives the size of the body, but the body itself is
  // left out.
  if (response.status != 204 && request_method != "HEAD") out += response.body;
  return out;
}

}  // namespace task_service::http
