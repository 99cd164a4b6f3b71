/*
 * Runs each window command through dispatch_command against a FakeWindow. Each test checks the
 * answer captured by Call, the window's resulting state and the order of steps the window
 * recorded. Failures are injected per step through the fake's failure map, and their messages come
 * back prefixed with "runtime error: ".
 */
#include <gtest/gtest.h>

#include <limits>

#include "fake_window.hpp"
#include "vorla/shell.hpp"

namespace vorla {
namespace {

using testing::Call;
using testing::FakeWindow;

// Fails the test when the name is not in the table, and returns the call for inspection.
Call run(const std::string& name, host::Window* window,
         nlohmann::json args = nlohmann::json::object()) {
  Call call(name, std::move(args), window);
  EXPECT_TRUE(shell::dispatch_command(call.invocation)) << name;
  return call;
}

TEST(OpacityToAlpha, FollowsTheTable) {
  struct Case {
    double opacity;
    int alpha;
  };
  // 0.5 gives 127.5 and 0.999 gives 254.745, both truncated; 1.7 and 2 clamp to 255, and -0.2 and
  // -3 clamp to 0.
  const Case cases[] = {
      {1, 255},
      {0.5, 127},
      {0.999, 254},
      {0, 0},
      {-3, 0},
      {2, 255},
      {1.7, 255},
      {-0.2, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 255},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::opacity_to_alpha(c.opacity), c.alpha) << "opacity " << c.opacity;
}

TEST(SetWindowOpacity, SetsTheAlphaOfTheCallingWindow) {
  struct Case {
    nlohmann::json opacity;
    int alpha;
  };
  // JSON carries no NaN or infinity, so only finite numbers are tried here.
  const Case cases[] = {{1, 255}, {0.5, 127}, {0.999, 254}, {0, 0},
                        {-3, 0},  {2, 255},   {1.7, 255},   {-0.2, 0}};
  for (const auto& c : cases) {
    FakeWindow window;
    // A start value that no case expects shows up when nothing was set.
    window.alpha = 42;
    auto call = run("set_window_opacity", &window, {{"opacity", c.opacity}});
    ASSERT_TRUE(call.ok()) << call.error();
    // A success answers with JSON null.
    EXPECT_TRUE(call.value().is_null());
    EXPECT_EQ(window.alpha, c.alpha) << "opacity " << c.opacity.dump();
  }
}

TEST(SetWindowOpacity, RefusesAMissingOrNonNumericOpacityWithoutChangingAnything) {
  // Missing, string, null, boolean and wrongly cased keys; the error must name both the argument
  // and the command.
  const nlohmann::json cases[] = {
      nlohmann::json::object(), {{"opacity", "0.5"}}, {{"opacity", nullptr}},
      {{"opacity", true}},      {{"Opacity", 0.5}},
  };
  for (const auto& args : cases) {
    FakeWindow window;
    auto call = run("set_window_opacity", &window, args);
    EXPECT_FALSE(call.ok()) << args.dump();
    EXPECT_NE(call.error().find("opacity"), std::string::npos) << call.error();
    EXPECT_NE(call.error().find("set_window_opacity"), std::string::npos) << call.error();
    // The refusal comes before any step reaches the window.
    EXPECT_TRUE(window.calls.empty()) << args.dump();
  }
}

TEST(SetWindowOpacity, PassesTheLayerErrorUnchanged) {
  FakeWindow window;
  window.failures["set_opacity"] = "no native handle";
  auto call = run("set_window_opacity", &window, {{"opacity", 0.5}});
  EXPECT_EQ(call.error(), "runtime error: no native handle");
}

TEST(HideWindow, HidesAndIgnoresExtraKeys) {
  FakeWindow window;
  // Extra arguments are ignored, and hiding an already hidden window still succeeds.
  auto call = run("hide_window", &window, {{"unexpected", 1}});
  EXPECT_TRUE(call.ok());
  EXPECT_FALSE(window.visible);
  auto again = run("hide_window", &window);
  EXPECT_TRUE(again.ok());
  EXPECT_FALSE(window.visible);
}

// Two calls in a row must toggle: maximize, then unmaximize.
TEST(MaximizeWindow, TogglesSoThatTwoCallsRestore) {
  FakeWindow window;
  EXPECT_TRUE(run("maximize_window", &window).ok());
  EXPECT_TRUE(window.maximized);
  EXPECT_TRUE(run("maximize_window", &window).ok());
  EXPECT_FALSE(window.maximized);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"maximize", "unmaximize"}));
}

TEST(MaximizeWindow, TreatsAFailedQuestionAsNotMaximized) {
  FakeWindow window;
  window.maximized = true;
  window.failures["is_maximized"] = "no state";
  auto call = run("maximize_window", &window);
  EXPECT_TRUE(call.ok());
  // The failed question sends the toggle to maximize, although the window is in fact maximized.
  EXPECT_EQ(window.calls, std::vector<std::string>{"maximize"});
}

TEST(MaximizeWindow, AnswersTheOperationError) {
  FakeWindow window;
  window.failures["maximize"] = "not resizable";
  EXPECT_EQ(run("maximize_window", &window).error(), "runtime error: not resizable");
}

TEST(MinimizeWindow, Minimizes) {
  FakeWindow window;
  EXPECT_TRUE(run("minimize_window", &window).ok());
  EXPECT_TRUE(window.minimized);
}

TEST(ShowWindow, RestoresShowsAndFocusesAHiddenMinimizedWindow) {
  FakeWindow window;
  window.visible = false;
  window.minimized = true;
  auto call = run("show_window", &window);
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
}

// Neither minimized nor hidden, so unminimize is skipped.
TEST(ShowWindow, OnlyShowsAndFocusesANormalWindow) {
  FakeWindow window;
  EXPECT_TRUE(run("show_window", &window).ok());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(ShowWindow, StopsAtTheFirstFailedStep) {
  struct Case {
    std::string failing;
    std::vector<std::string> calls;
  };
  // Each failing step is still recorded, nothing after it runs, and its error is the answer.
  const Case cases[] = {
      {"unminimize", {"unminimize"}},
      {"show", {"unminimize", "show"}},
      {"focus", {"unminimize", "show", "focus"}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.minimized = true;
    window.visible = false;
    window.failures[c.failing] = c.failing + " failed";
    auto call = run("show_window", &window);
    EXPECT_EQ(call.error(), "runtime error: " + c.failing + " failed");
    EXPECT_EQ(window.calls, c.calls) << c.failing;
  }
}

TEST(ShowWindow, TreatsAFailedMinimizedQuestionAsNotMinimized) {
  FakeWindow window;
  // The window really is minimized, yet unminimize is skipped.
  window.minimized = true;
  window.failures["is_minimized"] = "no state";
  EXPECT_TRUE(run("show_window", &window).ok());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(CloseWindow, QueuesTheCloseAndAnswersNull) {
  FakeWindow window;
  auto call = run("close_window", &window);
  EXPECT_TRUE(call.ok());
  EXPECT_TRUE(call.value().is_null());
  EXPECT_TRUE(window.close_queued);
  // The same window, now failing its close, answers with the layer's message.
  window.failures["close"] = "the event loop has ended";
  EXPECT_EQ(run("close_window", &window).error(), "runtime error: the event loop has ended");
}

TEST(DispatchCommand, RefusesACallWithoutAWindow) {
  for (const char* name : {"set_window_opacity", "hide_window", "show_window", "minimize_window",
                           "maximize_window", "close_window"}) {
    // The arguments are valid, so the rejection can come only from the missing window.
    Call call(name, {{"opacity", 1}}, nullptr);
    // Still handled: the name is known, and only the call is refused.
    EXPECT_TRUE(shell::dispatch_command(call.invocation));
    EXPECT_FALSE(call.ok()) << name;
    EXPECT_FALSE(call.error().empty()) << name;
  }
}

TEST(DispatchCommand, LeavesEveryOtherNameUnanswered) {
  // Exact, case-sensitive names: near misses are not the table's.
  for (const char* name : {"Hide_window", "hide-window", "HIDE_WINDOW", "hide_window ", "", "hide",
                           "show_windows", "window.hide", "clipboard.read_text"}) {
    FakeWindow window;
    Call call(name, nlohmann::json::object(), &window);
    EXPECT_FALSE(shell::dispatch_command(call.invocation)) << name;
    // Names outside the table get no answer here and are left for the caller.
    EXPECT_FALSE(call.answered()) << name;
    EXPECT_TRUE(window.calls.empty()) << name;
  }
}

}  // namespace
}  // namespace vorla
