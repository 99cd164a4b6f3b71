// The page's scheme on WebKit: the packaged page is "app://localhost/…".
#pragma once

#include <string>
#include <string_view>

#include "compat.hpp"

namespace vorla::host::gtk {

class GtkApp;

inline constexpr const char* kScheme = "app";
inline constexpr const char* kSchemeHost = "localhost";

// True for an address of the packaged page (scheme "app", host "localhost").
bool is_packaged_address(const char* uri);
std::string page_address(std::string_view path);

// Serves the scheme in this web-view runtime from the application's path
// table and assets; secure and CORS-enabled, so the page may fetch loopback
// services. Only the application's own views are served.
void register_scheme(WebKitWebContext* context, GtkApp& app);

}  // namespace vorla::host::gtk
