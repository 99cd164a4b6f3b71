/*
 * Writes a fatal report to standard error and ends the process at once with kFatalExitCode,
 * through _exit, so no destructors or exit handlers run. install_fatal_handlers sends uncaught
 * exceptions and plain std::terminate calls through the same fatal path.
 */
#include "vorla/host/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

namespace vorla::host {

namespace {

// A single write may take only part of the text, so it loops; on an error or a zero-byte write it
// stops and drops the rest.
void write_all(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void on_terminate() noexcept {
  std::string report = "fatal error: ";
  // In a terminate handler this yields the exception that escaped, if any; rethrowing it is how
  // its message is recovered.
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
      report += std::string("uncaught exception: ") + error.what();
    } catch (...) {
      report += "uncaught exception of an unknown type";
    }
  } else {
    report += "the program was ended (std::terminate)";
  }
  fatal(report);
}

}  // namespace

void fatal(std::string_view report) noexcept {
  // Whatever the program printed before goes out first, in order.
  std::fflush(stdout);
  write_all(report);
  if (!report.ends_with('\n')) write_all("\n");
  ::_exit(kFatalExitCode);
}

void install_fatal_handlers() { std::set_terminate(on_terminate); }

}  // namespace vorla::host
