/*
 * Checks request bodies into typed values and writes records back as JSON. Each refusal is an
 * ApiError with status 400 thrown through bad_request, so a reader either returns a checked value
 * or throws, naming the offending field in its message. read_task_changes and apply_changes
 * together give a partial update: the first records which keys were present, the second writes
 * only those into a loaded TaskRecord. The writers build objects for the routes, and to_text turns
 * them into compact text.
 */
#include "wire.hpp"

#include <array>
#include <cmath>

#include "clock.hpp"

namespace task_service {
namespace {

// Compared exactly and case-sensitively by is_known_ai_model.
constexpr std::array<std::string_view, 4> kAiModels = {"deepseek", "chatgpt", "gemini", "doubao"};
constexpr std::size_t kMaxUsernameChars = 64;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxTaskIdChars = 64;

// Being noreturn lets each check below carry on after the call without a return of its own.
[[noreturn]] void bad_request(const std::string& message) { throw ApiError(400, message); }

// A key present with value null is returned as null, and the type helper that follows then refuses
// it.
const json& required(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end()) bad_request(std::string("缺少字段 ") + key);
  return *it;
}

std::string text_field(const json& value, const char* key) {
  if (!value.is_string()) bad_request(std::string("字段 ") + key + " 必须是文本");
  return value.get<std::string>();
}

double number_field(const json& value, const char* key) {
  if (!value.is_number()) bad_request(std::string("字段 ") + key + " 必须是数字");
  const double number = value.get<double>();
  // Refused so that no NaN or infinity reaches storage or later comparisons.
  if (!std::isfinite(number)) bad_request(std::string("字段 ") + key + " 必须是有限的数字");
  return number;
}

bool bool_field(const json& value, const char* key) {
  if (!value.is_boolean()) bad_request(std::string("字段 ") + key + " 必须是 true 或 false");
  return value.get<bool>();
}

std::int64_t priority_field(const json& value) {
  if (!value.is_number()) bad_request("字段 priority 必须是 1 到 5 的整数或 null");
  const double number = value.get<double>();
  // The negated range test also refuses NaN; 3.0 passes as 3, while 2.5, 0 and 6 are refused.
  if (!(number >= 1 && number <= 5) || number != std::floor(number)) {
    bad_request("字段 priority 必须是 1 到 5 的整数或 null");
  }
  return static_cast<std::int64_t>(number);
}

std::vector<std::string> steps_field(const json& value) {
  if (!value.is_array()) bad_request("字段 steps 必须是文本列表或 null");
  std::vector<std::string> steps;
  steps.reserve(value.size());
  for (const auto& step : value) {
    if (!step.is_string()) bad_request("字段 steps 必须是文本列表或 null");
    steps.push_back(step.get<std::string>());
  }
  return steps;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // Counts code points by skipping continuation bytes (10xxxxxx): a two-byte character followed by
  // a plain letter is three bytes but counts 2.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    // Only ASCII controls and DEL are refused; bytes from 0x80 up pass, so non-ASCII names are
    // allowed.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_known_ai_model(std::string_view value) {
  for (auto model : kAiModels) {
    if (model == value) return true;
  }
  return false;
}

json parse_object_body(const std::string& body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) bad_request("请求体不是有效的 JSON");
  if (!parsed.is_object()) bad_request("请求体必须是 JSON 对象");
  return parsed;
}

Credentials read_credentials(const json& body) {
  Credentials credentials{text_field(required(body, "username"), "username"),
                          text_field(required(body, "password"), "password")};
  // The username limit is in characters and the password limit in bytes.
  if (credentials.username.empty() || credentials.password.empty()) {
    bad_request("请填写用户名和密码");
  }
  if (utf8_length(credentials.username) > kMaxUsernameChars) {
    bad_request("用户名不能超过 64 个字符");
  }
  if (has_control_character(credentials.username)) bad_request("用户名含有不可用的字符");
  if (credentials.password.size() > kMaxPasswordBytes) bad_request("密码过长");
  return credentials;
}

double read_opacity(const json& body) {
  const double opacity = number_field(required(body, "opacity"), "opacity");
  // Both ends are included: 0.5 and 1 pass, 0.49 does not.
  if (opacity < 0.5 || opacity > 1) bad_request("字段 opacity 必须在 0.5 到 1 之间");
  return opacity;
}

std::string read_ai_model(const json& body) {
  std::string model = text_field(required(body, "aiModel"), "aiModel");
  if (!is_known_ai_model(model)) bad_request("不支持的 AI 模型: " + model);
  return model;
}

std::string read_chat_message(const json& body) {
  std::string message = text_field(required(body, "message"), "message");
  if (message.empty()) bad_request("消息不能为空");
  return message;
}

bool is_valid_task_id(std::string_view id) {
  // The size is in bytes, which equals characters here because only ASCII passes the loop.
  if (id.empty() || id.size() > kMaxTaskIdChars) return false;
  for (char c : id) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

NewTask read_new_task(const json& body) {
  NewTask task;
  task.id = text_field(required(body, "id"), "id");
  if (!is_valid_task_id(task.id)) {
    bad_request("字段 id 必须是 1 到 64 个字母、数字、- 或 _");
  }
  task.content = text_field(required(body, "content"), "content");
  task.x = number_field(required(body, "x"), "x");
  task.y = number_field(required(body, "y"), "y");
  // An absent or null day leaves it unset; anything else has to be text in day-key form.
  if (const auto day = body.find("day"); day != body.end() && !day->is_null()) {
    task.day = text_field(*day, "day");
    if (!is_valid_day_key(*task.day)) bad_request("日期格式应为 YYYY-MM-DD: " + *task.day);
  }
  return task;
}

TaskChanges read_task_changes(const json& body) {
  TaskChanges changes;
  // Keys outside these (an echoed `id` or `created_at`, say) are ignored.
  for (const auto& [key, value] : body.items()) {
    if (key == "content") {
      changes.content = text_field(value, "content");
    } else if (key == "completed") {
      changes.completed = bool_field(value, "completed");
    } else if (key == "x") {
      changes.x = number_field(value, "x");
    } else if (key == "y") {
      changes.y = number_field(value, "y");
    } else if (key == "priority") {
      // A present null engages the outer optional with an empty inner one, meaning clear; an
      // absent key leaves the outer optional empty. The non-clearable fields refuse null through
      // their type helpers.
      changes.priority = value.is_null() ? std::optional<std::int64_t>{} : priority_field(value);
    } else if (key == "steps") {
      changes.steps =
          value.is_null() ? std::optional<std::vector<std::string>>{} : steps_field(value);
    } else if (key == "analysis") {
      changes.analysis =
          value.is_null() ? std::optional<std::string>{} : text_field(value, "analysis");
    }
  }
  return changes;
}

// Only engaged fields are written; for the clearable ones the inner optional is assigned as it is,
// so a body of {"priority": null} resets task.priority.
void apply_changes(TaskRecord& task, const TaskChanges& changes) {
  if (changes.content) task.content = *changes.content;
  if (changes.completed) task.completed = *changes.completed;
  if (changes.x) task.x = *changes.x;
  if (changes.y) task.y = *changes.y;
  if (changes.priority) task.priority = *changes.priority;
  if (changes.steps) task.steps = *changes.steps;
  if (changes.analysis) task.analysis = *changes.analysis;
}

// The day is not written; created_at goes out as an ISO UTC text made from the stored
// milliseconds.
json task_json(const TaskRecord& task) {
  return {
      {"id", task.id},
      {"content", task.content},
      {"completed", task.completed},
      {"x", task.x},
      {"y", task.y},
      {"priority", task.priority ? json(*task.priority) : json(nullptr)},
      {"steps", task.steps ? json(*task.steps) : json(nullptr)},
      {"analysis", task.analysis ? json(*task.analysis) : json(nullptr)},
      {"created_at", iso_utc(task.created_at_ms)},
  };
}

json tasks_json(const std::vector<TaskRecord>& tasks) {
  json list = json::array();
  for (const auto& task : tasks) list.push_back(task_json(task));
  return list;
}

json calendar_json(const std::vector<CalendarDay>& days) {
  json list = json::array();
  for (const auto& day : days) list.push_back({{"date", day.day}, {"count", day.count}});
  return list;
}

json user_json(const UserRecord& user) {
  return {{"id", user.id}, {"username", user.username}, {"aiModel", user.ai_model}};
}

// Empty until an opacity is stored, so the page keeps its own default: {} at first,
// {"opacity":0.8} afterwards.
json settings_json(const UserRecord& user) {
  json settings = json::object();
  if (user.opacity) settings["opacity"] = *user.opacity;
  return settings;
}

json error_json(std::string_view message) { return {{"error", message}}; }

// Indent -1 writes on one line; the replace handler substitutes invalid UTF-8 instead of throwing.
std::string to_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace task_service
