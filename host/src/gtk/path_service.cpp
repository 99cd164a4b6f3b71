// The path service: the user's base folders and path arithmetic, which
// touches no file.
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core_service.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

namespace fs = std::filesystem;

// Maps the numbers that the page's path API uses to the user's folders, and answers the path
// queries without touching any file: every result is computed from the text alone. path_queries
// fills a table of named handlers. Each handler reads its arguments and returns either a value or
// a failure. on_path wraps the queries that need nothing but the "path" argument.
std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

// The base folder by the number the page's path API uses for it (empty when
// the system names none), or nothing for a number this host does not serve.
// `id` is the application's identifier.
std::optional<std::string> base_folder(int number, const std::string& id) {
  // A special folder the system does not name comes back empty, and resolve_directory rejects that
  // as "unknown path".
  auto special = [](GUserDirectory folder) { return or_empty(g_get_user_special_dir(folder)); };
  const std::string config = g_get_user_config_dir();
  const std::string data = g_get_user_data_dir();
  const std::string cache = g_get_user_cache_dir();
  // Some numbers share a folder: 4 and 5 both give the data folder, and 22 and 23 both give the
  // data folder plus the identifier.
  switch (number) {
    case 1:
      return special(G_USER_DIRECTORY_MUSIC);
    case 2:
      return cache;
    case 3:
      return config;
    case 4:
    case 5:
      return data;
    case 6:
      return special(G_USER_DIRECTORY_DESKTOP);
    case 7:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case 8:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case 11:
      return std::string(g_get_home_dir());
    case 12:
      return special(G_USER_DIRECTORY_PICTURES);
    case 14:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 17:
      return std::string(g_get_tmp_dir());
    case 18:
      return special(G_USER_DIRECTORY_TEMPLATES);
    case 19:
      return special(G_USER_DIRECTORY_VIDEOS);
    case 21:
      // These are the application's own folders. With config "/home/u/.config" and identifier "x",
      // this returns "/home/u/.config/x".
      return config + "/" + id;
    case 22:
    case 23:
      return data + "/" + id;
    case 24:
      return cache + "/" + id;
    case 25:
      return data + "/" + id + "/logs";
    default:
      // An unserved number gives nullopt, not an empty string, so the caller can tell "not
      // supported" apart from "the system names none".
      return std::nullopt;
  }
}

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
    // The range check keeps the value within int, so the cast below does not change it.
    auto directory = integer_arg(call, "directory", INT32_MIN, INT32_MAX);
    if (!directory) return fail(directory.error());
    auto sub_path = optional_text_arg(call, "path");
    if (!sub_path) return fail(sub_path.error());
    auto folder = base_folder(static_cast<int>(directory.value()), app.context().config.identifier);
    if (!folder) return fail("path.resolve_directory: this folder is not supported by this host");
    const std::string& base = *folder;
    if (base.empty()) return fail("unknown path");
    // The sub-path is joined and then normalised. For example, base "/home/u" with "a/../b" gives
    // "/home/u/b". An absolute sub-path replaces the base entirely, as std::filesystem's operator/
    // does.
    if (sub_path.value()) return (fs::path(base) / *sub_path.value()).lexically_normal().string();
    return base;
  };
  q["normalize"] =
      on_path([](const fs::path& path) -> Answer { return path.lexically_normal().string(); });
  q["join"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto paths = text_list_arg(call, "paths");
    if (!paths) return fail(paths.error());
    fs::path joined;
    // An empty list leaves the path empty, and the result is then an empty string.
    for (const auto& part : paths.value()) joined /= part;
    return joined.lexically_normal().string();
  };
  // A bare name such as "a.txt" has no parent, so the result is empty.
  q["dirname"] =
      on_path([](const fs::path& path) -> Answer { return path.parent_path().string(); });
  q["extname"] = on_path([](const fs::path& path) -> Answer {
    auto extension = path.extension().string();
    if (extension.empty()) return fail("path has no extension");
    // extension() keeps the dot, so it is dropped here: "a.tar.gz" gives "gz". A dot-file such as
    // ".bashrc" has no extension and is rejected.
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
      // The suffix is cut only when something would be left. "a.txt" with ".txt" gives "a", while
      // a name that is exactly ".txt" stays as it is.
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return name;
  };
  q["is_absolute"] = on_path([](const fs::path& path) -> Answer { return path.is_absolute(); });
  return q;
}

}  // namespace vorla::host::gtk
