// The settings document the page reads from "/settings.json" on its own
// origin: the user's settings file, with environment variables on top, and
// what the host and the package tell the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorla/host/app.hpp"
#include "vorla/host/scheme.hpp"

namespace vorla::shell {

struct RuntimeSettings {
  std::string task_service_base_url;
  std::string chat_completions_url;
  std::string api_key;  // never logged
  // Never read from the file: the name of a data folder the host could not
  // write, so that the page warns that nothing will be kept.
  std::string data_folder_unwritable;
  // Never read from the file: why the tasks stored in that folder are not
  // shown in this run, so that the page does not pretend they are.
  std::string stored_data_unavailable;

  // {taskServiceBaseUrl, chatCompletionsUrl, apiKey}, and dataFolderUnwritable
  // and storedDataUnavailable when set
  nlohmann::json to_json() const;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads `<config_home>/vorla/settings.json` (missing: empty values; malformed:
// empty values and a warning naming the file, never its content). A variable
// that is set, even to an empty text, wins over the file:
// VORLA_TASK_SERVICE_URL, VORLA_CHAT_COMPLETIONS_URL, VORLA_API_KEY. A
// variable whose value is not UTF-8 counts as empty, with a warning that
// names the variable (never the value); warnings are one per line.
RuntimeSettings read_runtime_settings(const std::filesystem::path& config_home,
                                      const EnvironmentLookup& env, std::string* warning = nullptr);

EnvironmentLookup process_environment();

bool is_valid_utf8(std::string_view text);

// The answer to "/settings.json": these settings, the data folder the host
// could not write (the query's `storing` is the size of the document the
// page is about to store, which the folder's room is checked for), why its
// stored data is not shown, and `updateManifestUrl`, the packaged updater
// endpoint (the update check reads the manifest there; its host is a build
// setting).
host::PathAnswer settings_answer(RuntimeSettings settings, const host::AppHandle& app,
                                 const host::PathQuery& query = {});

}  // namespace vorla::shell
