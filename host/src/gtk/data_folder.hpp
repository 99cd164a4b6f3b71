// The web view's data folder: where this run keeps the page's local storage,
// whether that folder can keep it (written to, room on its file system), and
// the run's private copy of the stored data where it cannot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compat.hpp"

namespace vorla::host::gtk {

class DataFolder {
 public:
  DataFolder() = default;
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  // The web view's data for this run: in the user's data folder, or on this
  // run's copy of what is stored there (see the definition for when).
  WebKitWebsiteDataManager* open(bool incognito);

  // The folder's displayed name while it cannot keep the page's storage, as
  // AppHandle::unwritable_data_folder says.
  std::optional<std::string> unwritable(std::optional<std::uintmax_t> document_bytes) const;
  // Why the stored data is not shown in this run, or empty.
  const std::string& stored_data_unavailable() const { return stored_data_unavailable_; }

  // Removes this run's copy of the stored data, if it made one.
  void remove_copy();

 private:
  // Given up for the run at start-up: its displayed name.
  std::optional<std::string> given_up_;
  // In use: its file system is checked for room whenever the page asks;
  // empty when the run keeps nothing there.
  std::string in_use_;
  mutable bool out_of_room_ = false;
  // This run's copy of the stored data, where the folder cannot be written.
  std::string copy_;
  std::string stored_data_unavailable_;
};

}  // namespace vorla::host::gtk
