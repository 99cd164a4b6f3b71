// What the host learns from, and sets in, the process's surroundings before
// and while the toolkit starts: the session bus, the paint path, the data
// folder, the command line and the folders of the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat.hpp"
#include "vorla/result.hpp"

namespace vorla::host::gtk {

void avoid_session_bus_autolaunch();

// Opens `uri` with the user's default program for it. The error is the
// system's reason, or `otherwise` when it gives none.
Result<void> open_with_default_program(const char* uri, std::string_view otherwise);

// The program's own command line, read from the system.
std::vector<std::string> process_arguments();

// True: the web view paints on the CPU (see the definition for why).
bool choose_cpu_painting();

// Why the web view's data folder `dir` cannot keep local storage, or empty
// when it can; makes the folder when it is missing.
std::string data_folder_problem(const char* dir);

// Why the file system that holds the data folder `dir` cannot take the web
// view's next write of local storage, a document of `document_bytes` as the
// engine stores it (the stored one when not given), or empty when it can.
std::string data_folder_room_problem(const char* dir,
                                     std::optional<std::uintmax_t> document_bytes = std::nullopt);

// A copy of the local storage kept in the data folder `dir`, for a run that
// cannot write there: a folder of this run's own (made private), to be used
// as the web view's data folder and removed at the end with
// remove_stored_data_copy. Empty when nothing is stored; the error says
// where the copy could not be made and why.
Result<std::string> copy_stored_data(const char* dir);
void remove_stored_data_copy(const std::string& copy);
// Removes the copies of runs that have ended.
void remove_abandoned_stored_data_copies();

}  // namespace vorla::host::gtk
