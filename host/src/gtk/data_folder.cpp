#include "data_folder.hpp"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vorla/result.hpp"

namespace vorla::host::gtk {

namespace {

namespace fs = std::filesystem;

struct StorageFile {
  fs::path path;
  std::uintmax_t size = 0;
  bool database = false;  // the origin's database itself, not one of its journal files
};

// The web view's local-storage files in `folder`: one database per origin
// and its journal files. Nothing else of the folder is ever read or copied.
std::vector<StorageFile> storage_files(const fs::path& folder) {
  std::vector<StorageFile> files;
  std::error_code error;
  fs::directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    std::error_code ignored;
    if (!entries->is_regular_file(ignored)) continue;
    const std::string name = entries->path().filename().string();
    const bool database = g_str_has_suffix(name.c_str(), ".localstorage");
    if (!database && !g_str_has_suffix(name.c_str(), ".localstorage-wal") &&
        !g_str_has_suffix(name.c_str(), ".localstorage-shm"))
      continue;
    const std::uintmax_t size = entries->file_size(ignored);
    files.push_back({entries->path(), ignored ? 0 : size, database});
  }
  return files;
}

// Why the web view's data folder cannot keep local storage, or empty when it
// can; makes the folder when it is missing. The folder, and the storage
// folder inside it once the web view has made one, must take a new file,
// and the storage files there must be writable: otherwise the web view goes
// on in memory and says nothing. A name that is not UTF-8 is refused too, as
// the web view cannot use it and falls back to a folder under the current
// directory. Writing a probe file is the test, because permission bits say
// nothing to root while an immutable folder still refuses it.
std::string folder_problem(const char* dir) {
  if (!g_utf8_validate(dir, -1, nullptr)) return "its name is not valid UTF-8";
  if (g_mkdir_with_parents(dir, 0700) != 0) return g_strerror(errno);
  for (const fs::path& folder : {fs::path(dir), fs::path(dir) / "localstorage"}) {
    if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) continue;
    const std::string probe_name = (folder / ".vorla-write-check-XXXXXX").string();
    std::vector<char> probe(probe_name.begin(), probe_name.end());
    probe.push_back('\0');
    const int fd = g_mkstemp(probe.data());
    if (fd < 0) return g_strerror(errno);
    close(fd);
    g_unlink(probe.data());
    std::string problem;
    for (const auto& file : storage_files(folder)) {
      if (g_access(file.path.c_str(), W_OK) != 0)
        problem = file.path.filename().string() + ": " + g_strerror(errno);
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

// What a rewrite of local storage may take beyond the document itself: the
// journal's page headers and index, and the engine's other small writes.
constexpr std::uintmax_t kRoomBeyondStorage = 1 << 20;

// An empty probe file still fits on a full file system, so the check above
// passes there while every later write of the web view fails, unreported.
// The engine keeps each document in its storage database (SQLite, text as
// UTF-16) and writes it whole into the database's journal first: the free
// space must hold the document about to be written (`document_bytes` as
// the engine stores it; the stored database's size when unknown, as at
// start-up, where the stored document is written back), what it adds to the
// database beyond the stored one, and a margin. Root may fill the blocks
// kept for it.
std::string room_problem(const char* dir, std::optional<std::uintmax_t> document_bytes) {
  struct statvfs info {};
  if (statvfs(dir, &info) != 0) return {};
  std::uintmax_t database = 0;
  for (const auto& file : storage_files(fs::path(dir) / "localstorage")) {
    if (file.database) database += file.size;
  }
  const std::uintmax_t document = document_bytes.value_or(database);
  const std::uintmax_t growth = document > database ? document - database : 0;
  const std::uintmax_t needed = document + growth + kRoomBeyondStorage;
  const std::uintmax_t blocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
  const std::uintmax_t room = blocks * info.f_frsize;
  if (room >= needed) return {};
  return "no room left on its file system (" + std::to_string(room >> 10) + " KiB free, " +
         std::to_string(needed >> 10) + " KiB needed)";
}

constexpr const char* kCopyPrefix = "vorla-stored-data-";

// A run that was killed left its copy behind, and the engine's storage
// process may still write into a copy while a run ends; their processes are
// gone by the next start.
void remove_abandoned_copies() {
  const fs::path folder = g_get_user_runtime_dir();
  std::error_code error;
  fs::directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    const auto& entry = *entries;
    const std::string name = entry.path().filename().string();
    if (name.rfind(kCopyPrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::char_traits<char>::length(kCopyPrefix));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    std::error_code ignored;
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      fs::remove_all(entry.path(), ignored);
  }
}

// A copy of the local storage kept in the data folder `dir`, for a run that
// cannot write there: a folder of this run's own (made private), used as the
// web view's data folder. It lives in the user's runtime folder, which is
// private to the user and (on a desktop session) kept in memory and emptied
// at log-out; the storage files are all that is copied, so nothing but the
// board's own storage leaves the data folder. Empty when nothing is stored;
// the error says where the copy could not be made and why.
Result<std::string> copy_stored_data(const char* dir) {
  const auto files = storage_files(fs::path(dir) / "localstorage");
  if (files.empty()) return std::string();
  const fs::path copy =
      fs::path(g_get_user_runtime_dir()) / (kCopyPrefix + std::to_string(getpid()));
  std::error_code error;
  fs::remove_all(copy, error);
  const fs::path storage = copy / "localstorage";
  if (g_mkdir_with_parents(copy.c_str(), 0700) != 0 || g_mkdir(storage.c_str(), 0700) != 0) {
    const int why = errno;
    fs::remove_all(copy, error);
    return fail(copy.string() + ": " + g_strerror(why));
  }
  for (const auto& file : files) {
    if (!fs::copy_file(file.path, storage / file.path.filename(), error)) {
      std::string why = copy.string() + ": " + error.message();
      fs::remove_all(copy, error);
      return fail(std::move(why));
    }
  }
  return copy.string();
}

}  // namespace

// Local storage and the rest of the web view's data live in the user's data
// folder, so they survive restarts. Where that folder cannot be written the
// board still starts, on a copy of what is stored there that this run alone
// uses (or on storage kept in memory when nothing is stored, or when the
// copy cannot be made, which the page is told), so that the stored board
// shows and nothing stored there is touched; the page learns the folder's
// name (unwritable) so that it warns the user. A file system without room
// at start-up counts as such a folder: the engine cannot even open its
// storage there, and a board started empty would be written over the stored
// one once room is back. Room that runs out later is warned about while it
// lasts (each time the page asks): the folder stays in use, so the page's
// next write after room is back keeps it all.
WebKitWebsiteDataManager* DataFolder::open(bool incognito) {
  // Private storage (incognito) keeps nothing past the run.
  if (incognito) return webkit_website_data_manager_new_ephemeral();
  remove_abandoned_copies();
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "vorla", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "vorla", "webview", nullptr);
  WebKitWebsiteDataManager* data = nullptr;
  std::string problem = folder_problem(data_dir);
  if (problem.empty()) problem = room_problem(data_dir, std::nullopt);
  if (!problem.empty()) {
    gchar* shown = g_filename_display_name(data_dir);
    std::fprintf(
        stderr,
        "vorla: cannot write the data folder %s (%s): changes will not be kept in this run\n",
        shown, problem.c_str());
    given_up_ = shown;
    g_free(shown);
    if (auto copy = copy_stored_data(data_dir); copy) {
      copy_ = std::move(copy).value();
    } else {
      std::fprintf(stderr,
                   "vorla: cannot copy the stored data of the data folder %s (to %s): the saved "
                   "tasks are not shown in this run\n",
                   given_up_->c_str(), copy.error().c_str());
      stored_data_unavailable_ = copy.error();
    }
    if (copy_.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::string copy_cache = copy_ + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", copy_.c_str(),
                                             "base-cache-directory", copy_cache.c_str(), nullptr);
    }
  } else {
    in_use_ = data_dir;
    data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory",
                                           cache_dir, nullptr);
  }
  g_free(data_dir);
  g_free(cache_dir);
  return data;
}

std::optional<std::string> DataFolder::unwritable(
    std::optional<std::uintmax_t> document_bytes) const {
  if (given_up_ || in_use_.empty()) return given_up_;
  const std::string problem = room_problem(in_use_.c_str(), document_bytes);
  gchar* shown = g_filename_display_name(in_use_.c_str());
  std::optional<std::string> answer;
  if (!problem.empty()) answer = shown;
  if (problem.empty() == out_of_room_) {
    out_of_room_ = !problem.empty();
    if (out_of_room_) {
      std::fprintf(
          stderr,
          "vorla: cannot write the data folder %s (%s): changes are not kept until there is room\n",
          shown, problem.c_str());
    } else {
      std::fprintf(stderr, "vorla: the data folder %s has room again\n", shown);
    }
  }
  g_free(shown);
  return answer;
}

void DataFolder::remove_copy() {
  std::error_code error;
  if (!copy_.empty()) fs::remove_all(std::exchange(copy_, std::string()), error);
}

}  // namespace vorla::host::gtk
