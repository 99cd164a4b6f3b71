/*
 * Tests the handler for the main global shortcut. A press should restore the app's main window,
 * and registration without the shortcut service should end the process. Each case builds a
 * FakeApp, points it at a FakeWindow where needed, and drives shell::on_global_shortcut through
 * press. It then compares the window calls recorded and the window's final flags. Failures
 * injected into FakeWindow show that the handler keeps going after an error.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_window.hpp"
#include "vorla/shell.hpp"

namespace vorla {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// Builds the event from main_shortcut's own id, so the handler sees the shortcut it matches on;
// the state defaults to a press.
void press(FakeApp& app, host::ShortcutState state = host::ShortcutState::pressed) {
  auto shortcut = shell::main_shortcut();
  shell::on_global_shortcut(app, shortcut, {shortcut.id(), state});
}

// EXPECT_EXIT runs the registration in a child process, so both exit code 101 and the stderr text
// are checked without ending the test run.
TEST(RegisterShortcutDeathTest, AMissingShortcutServiceIsAFatalSetupReportWithExitCode101) {
  FakeApp app;  // finds no service at all
  EXPECT_EXIT((void)shell::register_shortcut(app), ::testing::ExitedWithCode(101),
              "Failed to setup app: the global-shortcut service is not installed");
}

TEST(MainShortcut, IsControlAndTheMainRowZero) {
  EXPECT_EQ(shell::main_shortcut().to_string(), "Control+Digit0");
}

// Each case: the window before, the key event, what the handler asked of the
// window and what the window is after.
TEST(OnGlobalShortcut, BringsBackTheMainWindowOnAPressAndDropsEveryError) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    bool visible, minimized;
    std::map<std::string, std::string> failures;
    host::ShortcutState state;
    Calls calls;
    // For example, the all-failing case starts visible and minimized and nothing succeeds, so it
    // ends visible, unfocused and still minimized.
    bool visible_after, focused_after, minimized_after;
  } cases[] = {
      {"a hidden minimized window comes back in one press",
       false,
       true,
       {},
       host::ShortcutState::pressed,
       Calls{"unminimize", "show", "focus"},
       true,
       true,
       false},
      {"a hidden window is shown with the focus",
       false,
       false,
       {},
       host::ShortcutState::pressed,
       Calls{"show", "focus"},
       true,
       true,
       false},
      {"a release does nothing",
       false,
       false,
       {},
       host::ShortcutState::released,
       Calls{},
       false,
       false,
       false},
      {"every step is tried, whatever fails",
       true,
       true,
       {{"unminimize", "a"}, {"show", "b"}, {"focus", "c"}},
       host::ShortcutState::pressed,
       Calls{"unminimize", "show", "focus"},
       true,
       false,
       true},
      {"a failed question counts as not minimized",
       true,
       false,
       {{"is_minimized", "no state"}},
       host::ShortcutState::pressed,
       Calls{"show", "focus"},
       true,
       true,
       false},
  };
  // A fresh window and app per case keep calls and state from leaking between cases; c.what names
  // the failing one.
  for (const auto& c : cases) {
    FakeWindow window;
    window.visible = c.visible;
    window.minimized = c.minimized;
    window.failures = c.failures;
    FakeApp app;
    app.main = &window;
    press(app, c.state);
    EXPECT_EQ(window.calls, c.calls) << c.what;
    EXPECT_EQ(window.visible, c.visible_after) << c.what;
    EXPECT_EQ(window.focused, c.focused_after) << c.what;
    EXPECT_EQ(window.minimized, c.minimized_after) << c.what;
  }
}

TEST(OnGlobalShortcut, DoesNothingWithoutAMainWindow) {
  FakeApp app;
  // app.main is left unset, so reaching SUCCEED is the whole check.
  press(app);  // no crash, nothing to do
  SUCCEED();
}

}  // namespace
}  // namespace vorla
