// Shared by the build-time generators: a C++ string literal for any bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vorla::tools {

// Printable ASCII stays as it is; everything else, and the characters that
// would end the literal or start a trigraph, becomes a three-digit octal
// escape, which never runs into the next character the way a hex escape can.
inline std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace vorla::tools
