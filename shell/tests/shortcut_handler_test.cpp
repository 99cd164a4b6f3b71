#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "vorla/shell.hpp"

namespace vorla {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

void press(FakeApp& app, host::ShortcutState state = host::ShortcutState::pressed) {
  auto shortcut = shell::main_shortcut();
  shell::on_global_shortcut(app, shortcut, {shortcut.id(), state});
}

TEST(RegisterShortcutDeathTest, AMissingShortcutServiceIsAFatalSetupReportWithExitCode101) {
  FakeApp app;  // finds no service at all
  EXPECT_EXIT((void)shell::register_shortcut(app), ::testing::ExitedWithCode(101),
              "Failed to setup app: the global-shortcut service is not installed");
}

TEST(MainShortcut, IsControlAndTheMainRowZero) {
  EXPECT_EQ(shell::main_shortcut().to_string(), "Control+Digit0");
}

TEST(OnGlobalShortcut, BringsBackAHiddenMinimizedWindowInOnePress) {
  FakeWindow window;
  window.visible = false;
  window.minimized = true;
  FakeApp app;
  app.main = &window;
  press(app);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(window.visible && window.focused && !window.minimized);
}

TEST(OnGlobalShortcut, ShowsAndFocusesAHiddenWindow) {
  FakeWindow window;
  window.visible = false;
  FakeApp app;
  app.main = &window;
  press(app);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(OnGlobalShortcut, IgnoresReleases) {
  FakeWindow window;
  window.visible = false;
  FakeApp app;
  app.main = &window;
  press(app, host::ShortcutState::released);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_FALSE(window.visible);
}

TEST(OnGlobalShortcut, TriesEveryStepAndDropsEveryError) {
  FakeWindow window;
  window.minimized = true;
  window.failures = {{"unminimize", "a"}, {"show", "b"}, {"focus", "c"}};
  FakeApp app;
  app.main = &window;
  press(app);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST(OnGlobalShortcut, TreatsAFailedQuestionAsNotMinimized) {
  FakeWindow window;
  window.failures["is_minimized"] = "no state";
  FakeApp app;
  app.main = &window;
  press(app);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(OnGlobalShortcut, DoesNothingWithoutAMainWindow) {
  FakeApp app;
  press(app);  // no crash, nothing to do
  SUCCEED();
}

}  // namespace
}  // namespace vorla
