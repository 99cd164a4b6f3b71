#include "environment.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "vorla/host/app.hpp"

namespace vorla::host::gtk {

namespace {

// Workaround "no session bus autolaunch". Reason: with no session bus
// (DBUS_SESSION_BUS_ADDRESS unset, nothing listening in the runtime folder)
// GLib starts `dbus-launch --autolaunch` and waits for it the first time
// anything asks for the bus, and GTK asks for it while the web view is made
// (its file-transfer portal), on the main thread, in this process and in
// WebKit's; where dbus-launch exists that also leaves a bus daemon behind.
// Naming the missing socket makes every such request fail at once instead.
// A user's own DBUS_SESSION_BUS_ADDRESS is left alone, and the programs this
// one opens do not inherit the stand-in (see open_with_default_program). Remove
// when: GTK no longer reaches for the session bus while a web view is made.
bool session_bus_stand_in = false;

// The web view's local storage: one database per origin and its journal files.
bool is_storage_file(const char* name) {
  for (const char* suffix : {".localstorage", ".localstorage-wal", ".localstorage-shm"}) {
    if (g_str_has_suffix(name, suffix)) return true;
  }
  return false;
}

}  // namespace

void avoid_session_bus_autolaunch() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  if (!g_file_test(socket, G_FILE_TEST_EXISTS)) {
    gchar* address = g_dbus_address_escape_value(socket);
    gchar* value = g_strconcat("unix:path=", address, nullptr);
    session_bus_stand_in = g_setenv("DBUS_SESSION_BUS_ADDRESS", value, TRUE);
    g_free(value);
    g_free(address);
  }
  g_free(socket);
}

// Why the web view's data folder cannot keep local storage, or empty when it
// can. The folder, and the storage folder inside it once the web view has
// made one, must take a new file, and the storage files there must be
// writable: otherwise the web view goes on in memory and says nothing. A
// name that is not UTF-8 is refused too, as the web view cannot use it and
// falls back to a folder under the current directory. Writing a probe file
// is the test, because permission bits say nothing to root while an
// immutable folder still refuses it.
std::string data_folder_problem(const char* dir) {
  if (!g_utf8_validate(dir, -1, nullptr)) return "its name is not valid UTF-8";
  if (g_mkdir_with_parents(dir, 0700) != 0) return g_strerror(errno);
  std::string problem;
  for (const char* sub : {".", "localstorage"}) {
    gchar* folder = g_build_filename(dir, sub, nullptr);
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
      gchar* probe = g_build_filename(folder, ".vorla-write-check-XXXXXX", nullptr);
      int fd = g_mkstemp(probe);
      if (fd < 0) {
        problem = g_strerror(errno);
      } else {
        close(fd);
        g_unlink(probe);
      }
      g_free(probe);
      GDir* entries = problem.empty() ? g_dir_open(folder, 0, nullptr) : nullptr;
      while (const char* name = entries != nullptr ? g_dir_read_name(entries) : nullptr) {
        if (!is_storage_file(name)) continue;
        gchar* file = g_build_filename(folder, name, nullptr);
        if (g_access(file, W_OK) != 0) problem = std::string(name) + ": " + g_strerror(errno);
        g_free(file);
      }
      if (entries != nullptr) g_dir_close(entries);
    }
    g_free(folder);
    if (!problem.empty()) break;
  }
  return problem;
}

namespace {

// What a rewrite of local storage may take beyond the document itself: the
// journal's page headers and index, and the engine's other small writes.
constexpr std::uintmax_t kRoomBeyondStorage = 1 << 20;

}  // namespace

// An empty probe file still fits on a full file system, so the check above
// passes there while every later write of the web view fails, unreported.
// The engine keeps each document in its storage database (SQLite, text as
// UTF-16) and writes it whole into the database's journal first: the free
// space must hold the document about to be written (`document_bytes` as
// the engine stores it; the stored database's size when unknown, as at
// start-up, where the stored document is written back), what it adds to the
// database beyond the stored one, and a margin. Root may fill the blocks
// kept for it.
std::string data_folder_room_problem(const char* dir,
                                     std::optional<std::uintmax_t> document_bytes) {
  struct statvfs fs {};
  if (statvfs(dir, &fs) != 0) return {};
  std::uintmax_t database = 0;
  gchar* storage = g_build_filename(dir, "localstorage", nullptr);
  if (GDir* entries = g_dir_open(storage, 0, nullptr)) {
    while (const char* name = g_dir_read_name(entries)) {
      if (!g_str_has_suffix(name, ".localstorage")) continue;
      gchar* file = g_build_filename(storage, name, nullptr);
      GStatBuf info{};
      if (g_stat(file, &info) == 0) database += static_cast<std::uintmax_t>(info.st_size);
      g_free(file);
    }
    g_dir_close(entries);
  }
  g_free(storage);
  const std::uintmax_t document = document_bytes.value_or(database);
  const std::uintmax_t growth = document > database ? document - database : 0;
  const std::uintmax_t needed = document + growth + kRoomBeyondStorage;
  const std::uintmax_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const std::uintmax_t room = blocks * fs.f_frsize;
  if (room >= needed) return {};
  return "no room left on its file system (" + std::to_string(room >> 10) + " KiB free, " +
         std::to_string(needed >> 10) + " KiB needed)";
}

namespace {

constexpr const char* kCopyPrefix = "vorla-stored-data-";

}  // namespace

// A run that was killed left its copy behind, and the engine's storage
// process may still write into a copy while a run ends; their processes are
// gone by the next start.
void remove_abandoned_stored_data_copies() {
  const std::filesystem::path folder = g_get_user_runtime_dir();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    const auto& entry = *entries;
    const std::string name = entry.path().filename().string();
    if (name.rfind(kCopyPrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::char_traits<char>::length(kCopyPrefix));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    std::error_code ignored;
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The copy lives in the user's runtime folder, which is private to the user
// and (on a desktop session) kept in memory and emptied at log-out; the
// storage files are all that is copied, so nothing but the board's own
// storage leaves the data folder.
Result<std::string> copy_stored_data(const char* dir) {
  namespace fs = std::filesystem;
  const fs::path runtime = g_get_user_runtime_dir();
  const fs::path source = fs::path(dir) / "localstorage";
  std::error_code error;
  std::vector<fs::path> files;
  fs::directory_iterator entries(source, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    std::error_code ignored;
    if (entries->is_regular_file(ignored) && is_storage_file(entries->path().filename().c_str()))
      files.push_back(entries->path());
  }
  error.clear();
  if (files.empty()) return std::string();
  const fs::path copy = runtime / (kCopyPrefix + std::to_string(getpid()));
  fs::remove_all(copy, error);
  const fs::path storage = copy / "localstorage";
  if (g_mkdir_with_parents(copy.c_str(), 0700) != 0 || g_mkdir(storage.c_str(), 0700) != 0) {
    const int why = errno;
    fs::remove_all(copy, error);
    return fail(copy.string() + ": " + g_strerror(why));
  }
  for (const auto& file : files) {
    if (!fs::copy_file(file, storage / file.filename(), error)) {
      std::string why = copy.string() + ": " + error.message();
      fs::remove_all(copy, error);
      return fail(std::move(why));
    }
  }
  return copy.string();
}

void remove_stored_data_copy(const std::string& copy) {
  std::error_code error;
  if (!copy.empty()) std::filesystem::remove_all(copy, error);
}

namespace {

bool set_to_true(const char* value) {
  return value != nullptr && *value != '\0' && g_strcmp0(value, "0") != 0 &&
         g_ascii_strcasecmp(value, "false") != 0;
}

// A DRM render node that this user may open and that renders: what WebKit's
// GPU path uses. Without one, Mesa falls back to its software renderer.
bool hardware_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    // vgem shares buffers and draws nothing itself.
    gchar* link = g_strdup_printf("/sys/class/drm/%s/device/driver", name);
    gchar* target = g_file_read_link(link, nullptr);
    bool renders = target == nullptr || !g_str_has_suffix(target, "/vgem");
    g_free(target);
    g_free(link);
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    int fd = renders ? g_open(path, O_RDWR | O_CLOEXEC, 0) : -1;
    g_free(path);
    if (fd >= 0) {
      close(fd);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool software_renderer() {
  if (set_to_true(g_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const char* gallium = g_getenv("GALLIUM_DRIVER");
  for (const char* software : {"llvmpipe", "softpipe", "swr"}) {
    if (g_strcmp0(gallium, software) == 0) return true;
  }
  return !hardware_render_node();
}

}  // namespace

// How the web view paints. WebKit's accelerated path runs on the machine's
// OpenGL; where that is a software renderer (llvmpipe, softpipe: virtual
// machines, remote desktops, Xvfb) it compiles shaders on the first frame
// (seconds on a first start, over a second on every start) and holds every
// buffer twice, while painting on the CPU shows the board sooner in about
// half the memory. On the CPU WebKit draws no backdrop filter, so the page
// is told the choice (`data-paint` on its root element) and dims instead, and
// it cannot paint a see-through view right, so the window is opaque there
// (see gtk_app.cpp).
// VORLA_PAINT=cpu or VORLA_PAINT=gpu decides instead of the machine.
bool choose_cpu_painting() {
  const char* forced = g_getenv("VORLA_PAINT");
  if (g_strcmp0(forced, "cpu") == 0) return true;
  if (g_strcmp0(forced, "gpu") == 0) return false;
  if (forced != nullptr)
    std::fprintf(stderr, "VORLA_PAINT is neither \"cpu\" nor \"gpu\"; the machine decides\n");
  return software_renderer();
}

// The programs this one opens get the user's environment, without what this
// process set for itself.
Result<void> open_with_default_program(const char* uri, std::string_view otherwise) {
  auto* launch =
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  if (session_bus_stand_in) g_app_launch_context_unsetenv(launch, "DBUS_SESSION_BUS_ADDRESS");
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri, launch, &error);
  g_object_unref(launch);
  if (opened) return {};
  std::string why = error != nullptr ? error->message : std::string(otherwise);
  g_clear_error(&error);
  return fail(std::move(why));
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace vorla::host::gtk

namespace vorla::host {

std::filesystem::path user_config_dir() { return g_get_user_config_dir(); }

}  // namespace vorla::host
