/*
 * Builds the runtime settings by letting environment variables override the values stored in
 * vorla/settings.json under the config home, and turns settings back into JSON for the page.
 */
#include "vorla/host/runtime_settings.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorla::host {

nlohmann::json RuntimeSettings::to_json() const {
  nlohmann::json doc = {
      {"taskServiceBaseUrl", task_service_base_url},
      {"chatCompletionsUrl", chat_completions_url},
      {"apiKey", api_key},
  };
  // The key appears only when there is something to report.
  if (!data_folder_unwritable.empty()) doc["dataFolderUnwritable"] = data_folder_unwritable;
  return doc;
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The name is copied because getenv needs a null-terminated string and a string_view need not
    // end in one.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

RuntimeSettings read_runtime_settings(const std::filesystem::path& config_home, const EnvironmentLookup& env,
                                      std::string* warning) {
  const auto file = config_home / "vorla" / "settings.json";
  nlohmann::json stored = nlohmann::json::object();
  // A missing or unreadable file silently leaves the stored object empty. Only content that is not
  // a JSON object produces a warning.
  if (std::ifstream in{file}; in) {
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      stored = std::move(parsed);
    } else if (warning != nullptr) {
      *warning = "ignoring " + file.string() + ": not a JSON object";
    }
  }
  auto pick = [&](std::string_view variable, const char* key) -> std::string {
    // A variable that is set wins even when it is empty, so VORLA_API_KEY="" hides a stored key.
    if (auto value = env(variable)) return *value;
    auto found = stored.find(key);
    // A missing key or a non-string value counts as an empty string.
    return found != stored.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return {
      pick("VORLA_TASK_SERVICE_URL", "taskServiceBaseUrl"),
      pick("VORLA_CHAT_COMPLETIONS_URL", "chatCompletionsUrl"),
      pick("VORLA_API_KEY", "apiKey"),
  };
}

}  // namespace vorla::host
