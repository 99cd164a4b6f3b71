// The path service: the user's base folders and path arithmetic, which
// touches no file.
#include <climits>
#include <cstdint>
#include <filesystem>

#include "core_service.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

namespace fs = std::filesystem;

std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

// A query on the path in the argument `path`.
Query on_path(Answer (*query)(const fs::path& path)) {
  return [query](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    return query(fs::path(path.value()));
  };
}

}  // namespace

QueryTable path_queries() {
  QueryTable q;
  q["resolve_directory"] = [](GtkApp& app, Invocation& call, GtkWindow*) -> Answer {
    // The base folders by the numbers the page's path API uses for them.
    static const std::map<int, std::function<std::string(const std::string&)>> folders{
        {1,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_MUSIC)));
         }},
        {2, [](const std::string&) { return std::string(g_get_user_cache_dir()); }},
        {3, [](const std::string&) { return std::string(g_get_user_config_dir()); }},
        {4, [](const std::string&) { return std::string(g_get_user_data_dir()); }},
        {5, [](const std::string&) { return std::string(g_get_user_data_dir()); }},
        {6,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)));
         }},
        {7,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)));
         }},
        {8,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)));
         }},
        {11, [](const std::string&) { return std::string(g_get_home_dir()); }},
        {12,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES)));
         }},
        {14,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE)));
         }},
        {17, [](const std::string&) { return std::string(g_get_tmp_dir()); }},
        {18,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_TEMPLATES)));
         }},
        {19,
         [](const std::string&) {
           return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)));
         }},
        {21, [](const std::string& id) { return std::string(g_get_user_config_dir()) + "/" + id; }},
        {22, [](const std::string& id) { return std::string(g_get_user_data_dir()) + "/" + id; }},
        {23, [](const std::string& id) { return std::string(g_get_user_data_dir()) + "/" + id; }},
        {24, [](const std::string& id) { return std::string(g_get_user_cache_dir()) + "/" + id; }},
        {25,
         [](const std::string& id) {
           return std::string(g_get_user_data_dir()) + "/" + id + "/logs";
         }},
    };
    auto directory = integer_arg(call, "directory", INT32_MIN, INT32_MAX);
    if (!directory) return fail(directory.error());
    auto sub_path = optional_text_arg(call, "path");
    if (!sub_path) return fail(sub_path.error());
    auto folder = folders.find(static_cast<int>(directory.value()));
    if (folder == folders.end())
      return fail("path.resolve_directory: this folder is not supported by this host");
    std::string base = folder->second(app.context().config.identifier);
    if (base.empty()) return fail("unknown path");
    if (sub_path.value()) return (fs::path(base) / *sub_path.value()).lexically_normal().string();
    return base;
  };
  q["normalize"] =
      on_path([](const fs::path& path) -> Answer { return path.lexically_normal().string(); });
  q["join"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto paths = text_list_arg(call, "paths");
    if (!paths) return fail(paths.error());
    fs::path joined;
    for (const auto& part : paths.value()) joined /= part;
    return joined.lexically_normal().string();
  };
  q["dirname"] =
      on_path([](const fs::path& path) -> Answer { return path.parent_path().string(); });
  q["extname"] = on_path([](const fs::path& path) -> Answer {
    auto extension = path.extension().string();
    if (extension.empty()) return fail("path has no extension");
    return extension.substr(1);
  });
  q["basename"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    auto ext = optional_text_arg(call, "ext");
    if (!ext) return fail(ext.error());
    std::string name = fs::path(path.value()).filename().string();
    if (ext.value()) {
      const std::string& suffix = *ext.value();
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return name;
  };
  q["is_absolute"] = on_path([](const fs::path& path) -> Answer { return path.is_absolute(); });
  return q;
}

}  // namespace vorla::host::gtk
