/*
 * Turns a configured chat URL into an origin and a path, builds the system prompt from the user's
 * recent task days, and sends one question to a chat-completions endpoint through cpp-httplib. The
 * upstream answer is streamed into a local buffer by handlers that stop it once it grows past
 * kMaxAnswerBytes or runs past kMaxAnswerTime, and is parsed as JSON only afterwards. Each failure
 * returns a short user-facing message, with the detail sent to the log.
 */
#include "chat.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "log.hpp"

namespace task_service {
namespace {

using nlohmann::json;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An answer to the user that stays short whatever the upstream sent.
constexpr const char* kUnreachable = "无法连接 AI 服务";
constexpr const char* kBadAnswer = "AI 服务返回了无法识别的回答";
constexpr const char* kTooLarge = "AI 服务的回答过长";
constexpr const char* kTooSlow = "AI 服务响应超时";

// A reply is some pages of text; anything far beyond is not an answer to
// keep in memory.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// Chats have their own few workers, so a slow upstream only delays other
// chats; still, a user waits no longer than this for one answer.
constexpr auto kMaxAnswerTime = std::chrono::seconds(60);
constexpr int kUpstreamReadTimeoutSeconds = 30;

}  // namespace

vorla::Result<ChatEndpoint> parse_chat_url(const std::string& url) {
  std::string_view rest = url;
  std::string_view scheme;
  // At most one of the two prefixes can match, since they differ at the fifth character.
  for (std::string_view s : {"https://", "http://"}) {
    if (starts_with(rest, s)) scheme = s;
  }
  if (scheme.empty()) return vorla::fail("--chat-url must start with http:// or https://");
  rest.remove_prefix(scheme.size());
  // The authority runs to the first slash, or to the end when there is none, in which case the
  // path becomes "/".
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  // Userinfo, whitespace, a query or a fragment before any path is refused rather than handed to
  // the client as part of the host.
  if (authority.empty() || authority.find_first_of("@ \t\r\n?#") != std::string_view::npos) {
    return vorla::fail("--chat-url has no usable host: " + url);
  }
  ChatEndpoint endpoint;
  endpoint.origin = std::string(scheme) + std::string(authority);
  endpoint.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return endpoint;
}

std::string_view chat_model_for(std::string_view ai_model) {
  if (ai_model == "chatgpt") return "gpt-4o-mini";
  if (ai_model == "gemini") return "gemini-2.0-flash";
  if (ai_model == "doubao") return "doubao-1.5-pro-32k";
  // Any other stored choice, the empty string included, gets the default model.
  return "deepseek-chat";
}

std::string chat_system_prompt(const std::vector<HistoryDay>& history) {
  std::string prompt =
      "你是岚舟AI，用户的个人知识库助手。请根据用户的任务历史回答问题，"
      "帮助用户回顾任务、分析完成情况并给出任务管理建议。回答使用中文，简洁清晰。"
      "任务历史中没有的信息请如实说明，不要编造。\n\n";
  // With no history the prompt says so instead of listing nothing.
  if (history.empty()) return prompt + "用户最近没有任务记录。";
  prompt += "用户最近的任务（按日期，最新在前；[x] 已完成，[ ] 未完成）：\n";
  for (const auto& day : history) {
    prompt += "\n" + day.day + "\n";
    for (const auto& task : day.tasks) {
      prompt += task.completed ? "- [x] " : "- [ ] ";
      prompt += task.content;
      // A priority is added only when one is set, as "(P3)" for priority 3.
      if (task.priority) prompt += " (P" + std::to_string(*task.priority) + ")";
      prompt += "\n";
    }
  }
  return prompt;
}

vorla::Result<std::string> ask_chat_completions(const ChatEndpoint& endpoint,
                                                std::string_view model,
                                                const std::string& system_prompt,
                                                const std::string& question) {
  const json request = {
      {"model", model},
      {"messages", json::array({{{"role", "system"}, {"content", system_prompt}},
                                {{"role", "user"}, {"content", question}}})},
      {"temperature", 0.7},
  };
  httplib::Client client(endpoint.origin);
  client.set_connection_timeout(10);
  client.set_read_timeout(kUpstreamReadTimeoutSeconds);
  client.set_write_timeout(10);
  httplib::Request upstream;
  upstream.method = "POST";
  upstream.path = endpoint.path;
  if (!endpoint.api_key.empty()) upstream.set_header("Authorization", "Bearer " + endpoint.api_key);
  upstream.set_header("Content-Type", "application/json");
  // Text that is not valid UTF-8 (a task stored long ago, say) is replaced
  // rather than thrown on.
  upstream.body = request.dump(-1, ' ', false, json::error_handler_t::replace);

  const auto started = std::chrono::steady_clock::now();
  std::string received;
  bool too_large = false;
  bool too_slow = false;
  upstream.response_handler = [&](const httplib::Response& head) {
    const std::string length = head.get_header_value("Content-Length");
    // More than nine digits is refused without parsing, so strtoull never sees a number near
    // overflow; a missing header lets the body through to the per-chunk size check.
    too_large = length.size() > 9 ||
                (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxAnswerBytes);
    return !too_large;
  };
  upstream.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                  std::uint64_t) {
    if (received.size() + size > kMaxAnswerBytes) {
      too_large = true;
      return false;
    }
    // The time limit is only checked as chunks arrive; an upstream that goes silent is ended by
    // the read timeout instead.
    if (std::chrono::steady_clock::now() - started > kMaxAnswerTime) {
      too_slow = true;
      return false;
    }
    received.append(data, size);
    return true;
  };
  auto result = client.send(upstream);
  // A handler returning false makes send fail, so these flags are read first to report the real
  // reason rather than an unreachable service.
  if (too_large) {
    log::warn("chat upstream answer over " + std::to_string(kMaxAnswerBytes) + " bytes");
    return vorla::fail(kTooLarge);
  }
  if (too_slow) {
    log::warn("chat upstream answer took over " + std::to_string(kMaxAnswerTime.count()) + " s");
    return vorla::fail(kTooSlow);
  }
  if (!result) {
    log::warn("chat upstream unreachable: " + httplib::to_string(result.error()));
    return vorla::fail(kUnreachable);
  }
  if (result->status < 200 || result->status >= 300) {
    log::warn("chat upstream answered " + std::to_string(result->status));
    return vorla::fail("AI 服务请求失败 (" + std::to_string(result->status) + ")");
  }
  // The body is in `received`, filled by the content receiver, not in result->body; parsing
  // without exceptions turns bad JSON into a discarded value, which fails the object check.
  const json answer = json::parse(received, nullptr, false);
  if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
      answer["choices"].empty()) {
    log::warn("chat upstream answer has no choices");
    return vorla::fail(kBadAnswer);
  }
  const json& first = answer["choices"][0];
  if (!first.is_object() || !first.contains("message") || !first["message"].is_object() ||
      !first["message"].contains("content") || !first["message"]["content"].is_string()) {
    log::warn("chat upstream answer has no message content");
    return vorla::fail(kBadAnswer);
  }
  // Only the first choice is returned; any others are ignored.
  return first["message"]["content"].get<std::string>();
}

}  // namespace task_service
