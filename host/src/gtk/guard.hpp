// The toolkit calls our handlers from C, which an exception must never
// cross (it would end the program): `guarded<&handler>` has the handler's
// own signature, runs it, and turns an exception into a logged line and a
// zero result (FALSE, null), the answer that leaves the toolkit's default.
#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>

namespace vorla::host::gtk {

inline void log_escaped_exception(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorla: error in %s: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "vorla: error in %s\n", where);
  }
}

template <auto Handler>
struct Guard;

template <class R, class... A, R (*Handler)(A...)>
struct Guard<Handler> {
  static R call(A... args) noexcept {
    try {
      return Handler(args...);
    } catch (...) {
      log_escaped_exception(__PRETTY_FUNCTION__);
    }
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

template <auto Handler>
constexpr auto guarded = &Guard<Handler>::call;

// For a handler written in place (a lambda body).
template <class F>
void run_guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_escaped_exception(where);
  }
}

}  // namespace vorla::host::gtk

namespace vorla::host::gtk {

// GLib's fatal messages end the process with the common report and exit
// code 101 (vorla/host/fatal.hpp). Called once, before the toolkit starts.
void install_toolkit_fatal_handlers();

}  // namespace vorla::host::gtk
