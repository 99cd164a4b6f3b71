/*
 * Assembles the settings document the page fetches as JSON. read_runtime_settings loads the
 * settings file into an object and fills each field from its environment variable when that is
 * set, else from the file's string value. settings_answer adds what the host reports about the
 * data folder and stored data, plus the first updater endpoint from the package configuration, and
 * serializes the result as the response body.
 */
#include "vorla/runtime_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorla::shell {

// The three settings keys are always present; the two host fields appear only when non-empty, so
// an empty value means unset.
nlohmann::json RuntimeSettings::to_json() const {
  nlohmann::json doc = {
      {"taskServiceBaseUrl", task_service_base_url},
      {"chatCompletionsUrl", chat_completions_url},
      {"apiKey", api_key},
  };
  if (!data_folder_unwritable.empty()) doc["dataFolderUnwritable"] = data_folder_unwritable;
  if (!stored_data_unavailable.empty()) doc["storedDataUnavailable"] = stored_data_unavailable;
  return doc;
}

// Decodes each multibyte sequence and checks it. For bytes 0xC0 0xAF, the lead gives length 2 and
// code 0, and the continuation adds 0x2F. Because 0x2F is below the two-byte minimum 0x80, the
// result is false.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

// Calls getenv on each lookup. An unset variable gives nullopt, and one set to empty gives an
// empty string, which still counts as set.
EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

RuntimeSettings read_runtime_settings(const std::filesystem::path& config_home,
                                      const EnvironmentLookup& env, std::string* warning) {
  const auto file = config_home / "vorla" / "settings.json";
  // Joins warnings with newlines and drops them when no output string was given.
  auto warn = [&](const std::string& line) {
    if (warning == nullptr) return;
    if (!warning->empty()) *warning += '\n';
    *warning += line;
  };
  nlohmann::json stored = nlohmann::json::object();
  // A missing or unopenable file leaves the empty object and adds no warning.
  if (std::ifstream in{file}; in) {
    std::stringstream text;
    text << in.rdbuf();
    // Without exceptions, a malformed text yields a discarded value, which is not an object and so
    // is warned about.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      stored = std::move(parsed);
    } else {
      warn("ignoring " + file.string() + ": not a JSON object");
    }
  }
  auto pick = [&](std::string_view variable, const char* key) -> std::string {
    if (auto value = env(variable)) {
      // The page receives these as JSON text, which holds UTF-8 only. The
      // variable still wins over the file, so a refused key is no key.
      if (is_valid_utf8(*value)) return *value;
      warn("ignoring the value of " + std::string(variable) + ": not valid UTF-8");
      return {};
    }
    // Keys holding numbers, null or arrays give an empty text.
    auto found = stored.find(key);
    return found != stored.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  RuntimeSettings settings;
  settings.task_service_base_url = pick("VORLA_TASK_SERVICE_URL", "taskServiceBaseUrl");
  settings.chat_completions_url = pick("VORLA_CHAT_COMPLETIONS_URL", "chatCompletionsUrl");
  settings.api_key = pick("VORLA_API_KEY", "apiKey");
  return settings;
}

namespace {

// The size of the document the page is about to store, as the web view
// stores it: a whole number of bytes, or nothing.
std::optional<std::uintmax_t> storing_bytes(const host::PathQuery& query) {
  // from_chars takes no sign or leading spaces, so "-5" fails. "12x" stops early and fails the end
  // check, and a value too large for uintmax_t reports out of range.
  const auto found = query.find("storing");
  if (found == query.end()) return std::nullopt;
  const std::string& text = found->second;
  std::uintmax_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

// Takes the settings by value so that the two host fields are filled on a copy.
host::PathAnswer settings_answer(RuntimeSettings settings, const host::AppHandle& app,
                                 const host::PathQuery& query) {
  // A nullopt answer about the folder becomes empty, which to_json omits.
  settings.data_folder_unwritable = app.unwritable_data_folder(storing_bytes(query)).value_or("");
  settings.stored_data_unavailable = app.stored_data_unavailable();
  nlohmann::json doc = settings.to_json();
  const auto& services = app.context().config.services;
  if (auto updater = services.find("updater"); updater != services.end()) {
    const auto endpoints = updater->second.find("endpoints");
    // Only a non-empty array whose first element is a string adds the key.
    if (endpoints != updater->second.end() && endpoints->is_array() && !endpoints->empty() &&
        endpoints->front().is_string()) {
      doc["updateManifestUrl"] = endpoints->front();
    }
  }
  // replace substitutes invalid UTF-8 instead of throwing during dump, and false leaves non-ASCII
  // characters unescaped in the body.
  return host::PathAnswer::fresh(
      200, "application/json", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vorla::shell
