// Every fatal path of the program ends the same way: its report on the
// standard error stream, then exit code 101. Nothing is retried or shown.
#pragma once

#include <string_view>

namespace vorla::host {

inline constexpr int kFatalExitCode = 101;

// Writes the report (and a line end) to standard error and ends the process
// at once with exit code 101; no destructor or exit handler runs, since
// other threads may still use what they would tear down.
[[noreturn]] void fatal(std::string_view report) noexcept;

// The process-wide handler for an exception that nothing caught, on any
// thread. Exhausted memory is handled where memory is allocated (the
// program's operator new, linked from vorla_fatal_alloc), and the toolkit's
// own fatal errors by the backend when it starts.
void install_fatal_handlers();

}  // namespace vorla::host
