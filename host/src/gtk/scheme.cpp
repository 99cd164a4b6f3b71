#include "scheme.hpp"

#include "gtk_app.hpp"
#include "guard.hpp"
#include "vorla/host/scheme.hpp"

namespace vorla::host::gtk {

namespace {

void finish_with(WebKitURISchemeRequest* request, const PathAnswer& answer) {
  // g_bytes_new copies the body, so the response does not depend on the answer outliving this
  // call.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The MIME type is set both on the response and as a Content-Type header. Headers from the
  // answer are appended after it.
  if (!answer.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
    soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  }
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here. The stream and bytes were handed over
  // when the response was created.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  // Every refusal reaches the page as a permission-denied I/O error, whatever its message says.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

PathQuery query_of(const char* uri) {
  PathQuery query;
  // The query stays encoded in the URI so that g_uri_parse_params decodes each key and value
  // separately, and an encoded "&" or "=" is not mistaken for a separator.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr);
  const char* text = parsed != nullptr ? g_uri_get_query(parsed) : nullptr;
  if (GHashTable* params = text != nullptr
                               ? g_uri_parse_params(text, -1, "&", G_URI_PARAMS_NONE, nullptr)
                               : nullptr) {
    GHashTableIter entries;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&entries, params);
    while (g_hash_table_iter_next(&entries, &key, &value))
      query.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    g_hash_table_unref(params);
  }
  if (parsed != nullptr) g_uri_unref(parsed);
  return query;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  // Sender first: only the views of this application's windows are served.
  if (app->window_of_view(webkit_uri_scheme_request_get_web_view(request)) == nullptr) {
    finish_with_error(request, "not a view of this application");
    return;
  }
  // The sender check comes first, so a foreign view is refused even for an address this handler
  // does not serve.
  if (!is_packaged_address(webkit_uri_scheme_request_get_uri(request))) {
    finish_with(request, PathAnswer::not_found());
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing path, or one that cannot be decoded (for example, an escaped NUL), becomes "/".
  // "/a%20b" becomes "/a b".
  gchar* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  std::string path = decoded != nullptr ? decoded : "/";
  g_free(decoded);
  finish_with(request,
              app->answer_path(path, query_of(webkit_uri_scheme_request_get_uri(request))));
}

}  // namespace

bool is_packaged_address(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  bool packaged = g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 &&
                  g_strcmp0(g_uri_get_host(parsed), kSchemeHost) == 0;
  g_uri_unref(parsed);
  return packaged;
}

std::string page_address(std::string_view path) {
  std::string url = std::string(kScheme) + "://" + kSchemeHost;
  if (!path.starts_with('/')) url += '/';
  return url + std::string(path);
}

void register_scheme(WebKitWebContext* context, GtkApp& app) {
  webkit_web_context_register_uri_scheme(context, kScheme, guarded<&on_scheme_request>, &app,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets pages served from it make requests that WebKit
  // only allows from secure or CORS-capable origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace vorla::host::gtk
