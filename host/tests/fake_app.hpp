// An application handle with a context of the test's making and no windows
// or services.
#pragma once

#include <optional>
#include <string>

#include "vorla/host/app.hpp"

namespace vorla::host::testing {

class FakeApp final : public AppHandle {
 public:
  package::AppContext context_;
  Window* get_window(std::string_view) override { return nullptr; }
  Service* find_service(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const package::AppContext& context() const override { return context_; }
  std::optional<std::string> unwritable_data_folder(std::optional<std::uintmax_t>) const override {
    return std::nullopt;
  }
  std::string stored_data_unavailable() const override { return {}; }
};

}  // namespace vorla::host::testing
