/*
 * Compiles glob text into tokens and matches whole byte strings against them. compile turns each
 * run of stars into one any_run token, '?' into any_byte, an escaped or plain byte into byte, and
 * a bracket expression into a byte_class of ranges. It rejects a trailing escape, a reversed range
 * and an unclosed class. matches walks the text itself when it meets any_run tokens and tests
 * every other token through Token::matches. Bytes compare as unsigned values, with no case
 * folding, and '/' is an ordinary byte that a star can cover.
 */
#include "glob.hpp"

namespace vorla::package {

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern out;
  out.text_ = std::string(pattern);
  const auto bad = [&](std::string_view why) {
    return fail("invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    Token token{};
    if (c == '*') {
      // Consecutive stars mean the same as one.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::Kind::any_run) continue;
      token.kind = Token::Kind::any_run;
    } else if (c == '?') {
      token.kind = Token::Kind::any_byte;
    } else if (c == '\\') {
      // The escaped byte is literal, so "\*" matches only '*'; a backslash at the very end has
      // nothing to escape.
      if (++i == pattern.size()) return bad("ends with an escape");
      token.kind = Token::Kind::byte;
      token.byte = static_cast<unsigned char>(pattern[i]);
    } else if (c == '[') {
      token.kind = Token::Kind::byte_class;
      std::size_t j = i + 1;
      // "!" right after "[" negates the class: "[!a-c]" matches any byte outside a–c.
      if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // The j == first test lets ']' be the first member, so "[]a]" holds ']' and 'a'; the loop
      // stops at the next ']'.
      for (; j < pattern.size() && (pattern[j] != ']' || j == first); ++j) {
        auto lo = static_cast<unsigned char>(pattern[j]);
        auto hi = lo;
        // A '-' forms a range only when a byte other than ']' follows it, so in "[a-]" the '-' is
        // a literal member.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = static_cast<unsigned char>(pattern[j + 2]);
          j += 2;
          if (hi < lo) return bad("character range out of order");
        }
        token.ranges.emplace_back(lo, hi);
      }
      // The pattern ran out before a closing ']'.
      if (j >= pattern.size()) return bad("unclosed character class");
      // i now sits on the closing ']', and the outer ++i steps past it.
      i = j;
    } else {
      token.kind = Token::Kind::byte;
      token.byte = c;
    }
    out.tokens_.push_back(std::move(token));
  }
  return out;
}

bool GlobPattern::Token::matches(unsigned char c) const noexcept {
  switch (kind) {
    case Kind::byte:
      return c == byte;
    case Kind::any_byte:
      return true;
    case Kind::byte_class: {
      bool in = false;
      for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
      // Comparing in with negated flips the answer for negated classes.
      return in != negated;
    }
    case Kind::any_run:
      // The walk in matches handles star tokens before it calls this, so here a star never matches
      // a byte on its own.
      return false;
  }
  return false;
}

// The usual single-backtrack wildcard walk: on a mismatch, let the last star
// swallow one more character and retry from there. Linear in practice,
// quadratic at worst, never exponential.
bool GlobPattern::matches(std::string_view text) const noexcept {
  std::size_t t = 0, s = 0;
  // star equal to tokens_.size() means no star has been seen yet; star_s is the text position
  // where the last star's run began.
  std::size_t star = tokens_.size(), star_s = 0;
  while (s < text.size()) {
    const auto c = static_cast<unsigned char>(text[s]);
    // Trace of "a*b" on "axb": 'a' matches, the star records s = 1, 'x' fails against 'b', the
    // retry restarts after the star at s = 2, and 'b' matches.
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star = t++;
      star_s = s;
    } else if (t < tokens_.size() && tokens_[t].matches(c)) {
      ++t;
      ++s;
    } else if (star != tokens_.size()) {
      t = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  // All tokens must be used up, so "a?" fails on "a", and an empty pattern matches only empty
  // text.
  return t == tokens_.size();
}

}  // namespace vorla::package
