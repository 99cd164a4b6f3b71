// The packaged page's own scheme ("app://localhost"): a table of exact paths,
// each answered by a function the application registers, in front of the
// asset table, which answers every other path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla/package/assets.hpp"

namespace vorla::host {

class AppHandle;

struct PathAnswer {
  int status = 200;
  std::string mime_type;  // also sent as the Content-Type header; empty: none
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;  // the others

  // 404, plain text, never cached: what a request that nothing serves gets.
  static PathAnswer not_found();
  // A document made for this request, which the page must not cache.
  static PathAnswer fresh(int status, std::string_view mime_type, std::string_view body);
};

// A request's query parameters, decoded.
using PathQuery = std::map<std::string, std::string, std::less<>>;

// Runs on the event loop's thread for every request of its path.
using PathHandler = std::function<PathAnswer(AppHandle& app, const PathQuery& query)>;

class SchemeTable {
 public:
  // The path is matched exactly ("/settings.json"), after percent-decoding.
  // A second handler for the same path replaces the first.
  void add(std::string path, PathHandler handler);

  // The registered handler's answer for this path (500 when it throws),
  // otherwise the asset table's (package::serve_request_path); without
  // assets, 404.
  PathAnswer answer(AppHandle& app, std::string_view path, const PathQuery& query,
                    const package::Assets* assets) const;

 private:
  std::map<std::string, PathHandler, std::less<>> handlers_;
};

}  // namespace vorla::host
