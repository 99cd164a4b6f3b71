// A window layer that records what the shell asked of it and can be told to
// fail any one step, and an application handle around it.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorla/host/app.hpp"
#include "vorla/host/command.hpp"
#include "vorla/host/window.hpp"

namespace vorla::testing {

// Each operation that changes state goes through step, which records it and then either fails or
// applies its effect. The two queries go through failure alone and are not recorded.
class FakeWindow final : public host::Window {
 public:
  // Starts as a normal, visible, unfocused window with full alpha.
  bool minimized = false;
  bool maximized = false;
  bool visible = true;
  bool focused = false;
  bool close_queued = false;
  std::uint8_t alpha = 255;
  // Operation names in call order, failed ones included, for tests that compare sequences.
  std::vector<std::string> calls;
  // A present key makes that operation fail with a runtime error carrying the message; other
  // operations are unaffected.
  std::map<std::string, std::string> failures;  // operation -> layer message

  std::string_view label() const override { return "main"; }

  Result<bool> is_minimized() const override {
    if (auto f = failure("is_minimized")) return *f;
    return minimized;
  }
  Result<bool> is_maximized() const override {
    if (auto f = failure("is_maximized")) return *f;
    return maximized;
  }
  Result<void> unminimize() override {
    return step("unminimize", [&] { minimized = false; });
  }
  Result<void> show() override {
    return step("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return step("hide", [&] {
      visible = false;
      focused = false;
    });
  }
  Result<void> focus() override {
    return step("focus", [&] { focused = true; });
  }
  Result<void> minimize() override {
    return step("minimize", [&] { minimized = true; });
  }
  Result<void> maximize() override {
    return step("maximize", [&] { maximized = true; });
  }
  Result<void> unmaximize() override {
    return step("unmaximize", [&] { maximized = false; });
  }
  Result<void> close() override {
    return step("close", [&] { close_queued = true; });
  }
  Result<void> set_opacity(std::uint8_t value) override {
    return step("set_opacity", [&] { alpha = value; });
  }

 private:
  // Builds the same error each time the operation is asked for.
  std::optional<Error> failure(const std::string& operation) const {
    auto found = failures.find(operation);
    if (found == failures.end()) return std::nullopt;
    return host::runtime_error(found->second);
  }
  template <class Effect>
  Result<void> step(const std::string& operation, Effect effect) {
    calls.push_back(operation);
    if (auto f = failure(operation)) return *f;
    effect();
    return {};
  }
};

// One call of the channel with its answer captured.
struct Call {
  host::Invocation invocation;
  std::optional<Result<nlohmann::json>> answer;
  // The reply callback holds its own pointer to this slot. The answer therefore lands where every
  // copy of the Call sees it, including the one run returns by value.
  std::shared_ptr<std::optional<Result<nlohmann::json>>> slot =
      std::make_shared<std::optional<Result<nlohmann::json>>>();

  Call(std::string name, nlohmann::json args, host::Window* window) {
    invocation.name = std::move(name);
    invocation.args = std::move(args);
    invocation.window = window;
    invocation.window_label = "main";
    invocation.webview_label = "main";
    invocation.origin = package::ContentOrigin::local;
    auto target = slot;
    invocation.reply = std::make_shared<host::Reply>(
        [target](Result<nlohmann::json> r) { *target = std::move(r); });
  }
  // True once the reply has run; a later answer overwrites the slot.
  bool answered() const { return slot->has_value(); }
  bool ok() const { return answered() && slot->value().ok(); }
  std::string error() const {
    // Empty when unanswered or successful.
    return answered() && !slot->value().ok() ? slot->value().error() : std::string();
  }
  nlohmann::json value() const { return ok() ? slot->value().value() : nlohmann::json(); }
};

// Knows one window, "main" (none while `main` is null), and no service.
class FakeApp final : public host::AppHandle {
 public:
  // While null, get_window gives null for every label.
  FakeWindow* main = nullptr;
  package::AppContext app_context;
  std::optional<std::string> unwritable;
  std::string stored_data_unavailable_;
  // The document size the last question about the data folder named.
  mutable std::optional<std::uintmax_t> asked_document_bytes;

  host::Window* get_window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  // No service is ever found.
  host::Service* find_service(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const package::AppContext& context() const override { return app_context; }
  std::optional<std::string> unwritable_data_folder(
      std::optional<std::uintmax_t> document_bytes) const override {
    // Kept in a mutable member because this override is const.
    asked_document_bytes = document_bytes;
    return unwritable;
  }
  std::string stored_data_unavailable() const override { return stored_data_unavailable_; }
};

}  // namespace vorla::testing
