// The platform's core services as this host implements them: each a table
// of queries by command name (window_service.cpp, webview_service.cpp,
// app_service.cpp, path_service.cpp); a name not in its table is answered
// that this host does not support it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "gtk_app.hpp"

namespace vorla::host::gtk {

// A query's answer: any JSON value, or an error.
struct Answer : Result<nlohmann::json> {
  template <class T>
  requires(std::is_constructible_v<nlohmann::json, T&&> &&
           !std::is_same_v<std::decay_t<T>, Error> &&
           !std::is_same_v<std::decay_t<T>, Result<nlohmann::json>>) Answer(T&& value)
      : Result<nlohmann::json>(nlohmann::json(std::forward<T>(value))) {}               // NOLINT
  Answer(Error error) : Result<nlohmann::json>(std::move(error)) {}                     // NOLINT
  Answer(Result<nlohmann::json> result) : Result<nlohmann::json>(std::move(result)) {}  // NOLINT
};

// `window` is the toolkit window of the calling view, or null.
using Query = std::function<Answer(GtkApp&, Invocation&, GtkWindow*)>;
using QueryTable = std::map<std::string, Query, std::less<>>;

// Ok, or the error of a call whose view has no window.
Result<nlohmann::json> need_window(GtkWindow* window);

// A query on the calling window: refused without one.
#define VORLA_WINDOW_QUERY(...)                                \
  [](GtkApp&, Invocation& call, GtkWindow* window) -> Answer { \
    (void)call;                                                \
    if (auto ok = need_window(window); !ok) return ok;         \
    __VA_ARGS__                                                \
  }

QueryTable window_queries();
QueryTable webview_queries();
QueryTable app_queries();
QueryTable path_queries();

}  // namespace vorla::host::gtk
