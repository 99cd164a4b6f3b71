// Glob patterns for window labels, web-view labels and addresses: "*" any
// run of characters (slashes included), "?" one character, "[abc]", "[a-z]"
// and "[!a]" classes, "\" takes the next character literally. Compiled once;
// matching allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorla/result.hpp"

namespace vorla::package {

class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const noexcept;
  const std::string& text() const noexcept { return text_; }

 private:
  struct Token {
    enum class Kind : unsigned char { byte, any_byte, any_run, byte_class } kind;
    unsigned char byte = 0;  // for Kind::byte
    bool negated = false;    // for Kind::byte_class
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    bool matches(unsigned char c) const noexcept;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace vorla::package
