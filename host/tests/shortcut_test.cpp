/*
 * Checks Shortcut::parse, which reads modifier+key text in several spellings into one canonical
 * form, refuses malformed text, and gives equal ids to equal shortcuts.
 */
#include <gtest/gtest.h>

#include "vorla/host/global_shortcut.hpp"

namespace vorla::host {
namespace {

// Aliases map to Control, and a bare digit or letter becomes its Digit or Key name. Modifiers are
// rewritten in a fixed order, so control+shift+a becomes Shift+Control+KeyA.
TEST(Shortcut, ParsesCommonSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Digit0", "Control+Digit0"},
      {"ctrl+0", "Control+Digit0"},
      {"CommandOrControl+0", "Control+Digit0"},
      {"Shift+Control+KeyA", "Shift+Control+KeyA"},
      {"control+shift+a", "Shift+Control+KeyA"},
      {"Ctrl+Numpad0", "Control+Numpad0"},
      {"Alt+F4", "Alt+F4"},
      {"Super+Alt+Digit9", "Alt+Super+Digit9"},
  };
  for (const auto& [text, canonical] : cases) {
    auto shortcut = Shortcut::parse(text);
    ASSERT_TRUE(shortcut.ok()) << text << ": " << shortcut.error();
    EXPECT_EQ(shortcut.value().to_string(), canonical) << text;
  }
}

TEST(Shortcut, RefusesMalformedText) {
  for (const char* text :
       {"", "Control+", "+0", "Control", "Control+0+1", "Control+Hyper", "F13", "Ctrl++0"}) {
    EXPECT_FALSE(Shortcut::parse(text).ok()) << text;
  }
}

// Digit0 and Numpad0 are distinct keys, and adding Shift makes a different shortcut.
TEST(Shortcut, KeepsTheMainRowAndTheKeypadApart) {
  auto main_row = Shortcut{kControl, "Digit0"};
  auto keypad = Shortcut::parse("Control+Numpad0").value();
  auto with_shift = Shortcut::parse("Control+Shift+0").value();
  EXPECT_NE(main_row, keypad);
  EXPECT_NE(main_row, with_shift);
  EXPECT_NE(main_row.id(), keypad.id());
  EXPECT_EQ(main_row.id(), Shortcut::parse("ctrl+0").value().id());
}

}  // namespace
}  // namespace vorla::host
