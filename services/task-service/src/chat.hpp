// The knowledge chat: a question answered by an outside chat-completions
// service, with the user's recent task history as context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"
#include "vorla/result.hpp"

namespace task_service {

// Where the chat-completions endpoint is. The key comes from the environment
// and is only ever put into the request's Authorization header.
struct ChatEndpoint {
  std::string origin;  // "https://host[:port]"
  std::string path;    // "/v1/chat/completions"
  std::string api_key;
};

// Splits an http(s) URL into origin and path; refuses anything else.
vorla::Result<ChatEndpoint> parse_chat_url(const std::string& url);

// The chat-completions model that answers for the user's stored choice.
std::string_view chat_model_for(std::string_view ai_model);

// One day of the history given to the model, newest day first.
struct HistoryDay {
  std::string day;
  std::vector<TaskRecord> tasks;
};

std::string chat_system_prompt(const std::vector<HistoryDay>& history);

// The answer text, or the user-facing reason the call failed.
vorla::Result<std::string> ask_chat_completions(const ChatEndpoint& endpoint,
                                                std::string_view model,
                                                const std::string& system_prompt,
                                                const std::string& question);

}  // namespace task_service
