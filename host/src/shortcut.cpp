/*
 * Parses accelerator text such as "ctrl+shift+a" into a modifier bitmask and one canonical key
 * code. It prints a shortcut back with the modifiers in a fixed order and hashes that printed form
 * into a 32-bit id. Parsing is case-insensitive and accepts aliases, so different spellings of one
 * combination give the same text and id.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "vorla/host/global_shortcut.hpp"

namespace vorla::host {

namespace {

// This order fixes the canonical text. For example, Control|Shift with KeyA prints as
// "Shift+Control+KeyA".
constexpr std::array<std::pair<Modifier, std::string_view>, 4> kModifierNames{{
    {kShift, "Shift"},
    {kControl, "Control"},
    {kAlt, "Alt"},
    {kSuper, "Super"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<Modifier> modifier_named(std::string_view token) {
  std::string name = lower(token);
  if (name == "shift") return kShift;
  if (name == "control" || name == "ctrl" || name == "commandorcontrol" || name == "cmdorctrl")
    return kControl;
  if (name == "alt" || name == "option") return kAlt;
  if (name == "super" || name == "meta" || name == "command" || name == "cmd") return kSuper;
  return std::nullopt;
}

// Key names: "Digit0".."Digit9", "KeyA".."KeyZ", "Numpad0".."Numpad9",
// "F1".."F12", and the short forms "0", "a", "num0".
std::optional<std::string> key_code_named(std::string_view token) {
  std::string name = lower(token);
  // Single characters map directly, so "7" gives "Digit7" and "q" gives "KeyQ".
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) return "Digit" + name;
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return std::string("Key") +
           static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  if (name.size() == 6 && name.starts_with("digit") &&
      std::isdigit(static_cast<unsigned char>(name[5]))) {
    return "Digit" + name.substr(5);
  }
  if (name.size() == 4 && name.starts_with("key") &&
      std::isalpha(static_cast<unsigned char>(name[3]))) {
    return std::string("Key") +
           static_cast<char>(std::toupper(static_cast<unsigned char>(name[3])));
  }
  // Both prefixes require exactly one trailing digit, so "num5" and "numpad5" both give "Numpad5",
  // while "num12" fails.
  for (std::string_view prefix : {"numpad", "num"}) {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) &&
        std::isdigit(static_cast<unsigned char>(name.back()))) {
      return "Numpad" + name.substr(prefix.size());
    }
  }
  // "f10" gives "F10". "f0" and "f13" fall through to nullopt, and "f1x" returns at its first
  // non-digit.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 12) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

std::string Shortcut::to_string() const {
  std::string text;
  for (auto [modifier, name] : kModifierNames) {
    if (modifiers & modifier) {
      text += name;
      text += '+';
    }
  }
  return text + code;
}

std::uint32_t Shortcut::id() const {
  // FNV-1a over the canonical text: the same combination always has the same id.
  std::uint32_t hash = 2166136261u;
  // The FNV-1a 32-bit offset basis and prime. The input is the canonical text, so "ctrl+a" and
  // "Control+KeyA" hash alike.
  for (unsigned char c : to_string()) hash = (hash ^ c) * 16777619u;
  return hash;
}

Result<Shortcut> Shortcut::parse(std::string_view text) {
  Shortcut shortcut;
  std::optional<std::string> key;
  std::size_t start = 0;
  // `<=` lets the empty token after a trailing '+' be seen, so "Ctrl+" and the empty string are
  // both rejected as an empty key name.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (token.empty()) return fail("invalid shortcut `" + std::string(text) + "`: empty key name");
    // Modifiers are tested first and simply OR in, so "Ctrl+Ctrl+A" is accepted and "Meta" is
    // never taken as a key.
    if (auto modifier = modifier_named(token)) {
      shortcut.modifiers |= *modifier;
    } else if (auto code = key_code_named(token); code && !key) {
      key = std::move(code);
    } else {
      return fail("invalid shortcut `" + std::string(text) + "`: unknown or repeated key `" +
                  std::string(token) + "`");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key)
    return fail("invalid shortcut `" + std::string(text) + "`: no key besides the modifiers");
  shortcut.code = std::move(*key);
  return shortcut;
}

}  // namespace vorla::host
