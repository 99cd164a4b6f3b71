/*
 * Answers custom-scheme requests by trying a registered handler for the exact path first, then the
 * packaged assets, and otherwise answering 404. Answers built by fresh carry a no-store
 * Cache-Control header. Asset answers add no headers of their own.
 */
#include "vorla/host/scheme.hpp"

#include <cstdio>
#include <exception>

namespace vorla::host {

PathAnswer PathAnswer::not_found() { return fresh(404, "text/plain", {}); }

PathAnswer PathAnswer::fresh(int status, std::string_view mime_type, std::string_view body) {
  PathAnswer made;
  made.status = status;
  made.mime_type = std::string(mime_type);
  made.body.assign(body.begin(), body.end());
  made.headers.emplace_back("Cache-Control", "no-store");
  return made;
}

void SchemeTable::add(std::string path, PathHandler handler) {
  // Adding the same path again replaces the earlier handler.
  handlers_[std::move(path)] = std::move(handler);
}

PathAnswer SchemeTable::answer(AppHandle& app, std::string_view path, const PathQuery& query,
                               const package::Assets* assets) const {
  // Only an exact path match reaches a handler. There is no prefix matching.
  if (auto handler = handlers_.find(path); handler != handlers_.end()) {
    // As with a command, a handler that throws still answers: a request left
    // unanswered would hold the page's fetch for ever.
    try {
      return handler->second(app, query);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vorla: error in the answer to %s: %s\n", handler->first.c_str(),
                   error.what());
    } catch (...) {
      std::fprintf(stderr, "vorla: error in the answer to %s\n", handler->first.c_str());
    }
    // Reached only after an exception. The page gets an empty 500 answer instead of a hanging
    // request.
    return PathAnswer::fresh(500, "text/plain", {});
  }
  // Without assets, every path that has no handler is a 404.
  if (assets == nullptr) return PathAnswer::not_found();
  auto served = package::serve_request_path(*assets, path);
  if (!served) return PathAnswer::not_found();
  PathAnswer answer;
  answer.mime_type = std::string(served->mime_type);
  answer.body = std::move(served->body);
  return answer;
}

}  // namespace vorla::host
