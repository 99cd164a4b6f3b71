// The JSON side of the protocol: reading and checking request bodies, and
// writing records, in free functions with no knowledge of HTTP or SQL.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.hpp"

namespace task_service {

using nlohmann::json;

// A refusal with the status and the user-facing message to answer with.
class ApiError : public std::runtime_error {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  ApiError(int status, const std::string& message, Headers headers = {})
      : std::runtime_error(message), status_(status), headers_(std::move(headers)) {}
  int status() const { return status_; }
  // Further headers of the answer (Retry-After, say).
  const Headers& headers() const { return headers_; }

 private:
  int status_;
  Headers headers_;
};

inline constexpr std::string_view kDefaultAiModel = "deepseek";
bool is_known_ai_model(std::string_view value);

// --- reading -------------------------------------------------------------

// The body as a JSON object; 400 for anything else.
json parse_object_body(const std::string& body);

struct Credentials {
  std::string username;
  std::string password;
};
Credentials read_credentials(const json& body);

double read_opacity(const json& body);
std::string read_ai_model(const json& body);
std::string read_chat_message(const json& body);

// The creation body: `id`, `content`, `x`, `y`.
struct NewTask {
  std::string id;
  std::string content;
  double x = 0;
  double y = 0;
  // The day to file it under, when the client made it on an earlier day than
  // the one it reaches the service on (sent again after midnight).
  std::optional<std::string> day;
};
NewTask read_new_task(const json& body);

// A key that is absent stays std::nullopt; for the clearable fields a present
// null is an engaged optional holding std::nullopt.
struct TaskChanges {
  std::optional<std::string> content;
  std::optional<bool> completed;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::optional<std::int64_t>> priority;
  std::optional<std::optional<std::vector<std::string>>> steps;
  std::optional<std::optional<std::string>> analysis;
};
TaskChanges read_task_changes(const json& body);
void apply_changes(TaskRecord& task, const TaskChanges& changes);

// Ids go into paths unencoded, so they are kept to a plain alphabet.
bool is_valid_task_id(std::string_view id);

// --- writing -------------------------------------------------------------

json task_json(const TaskRecord& task);
json tasks_json(const std::vector<TaskRecord>& tasks);
json calendar_json(const std::vector<CalendarDay>& days);
json user_json(const UserRecord& user);
// Only what the account has stored: the page lays it over its defaults.
json settings_json(const UserRecord& user);
json error_json(std::string_view message);

// Compact text; invalid UTF-8 (which parsing never lets in) is replaced
// rather than thrown on.
std::string to_text(const json& value);

}  // namespace task_service
