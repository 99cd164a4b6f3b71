// Shared by the build-time generators: how they fail, read their inputs,
// write their output, and spell bytes as a C++ string literal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace vorla::tools {

// Set by each generator's main; every failure line starts with it.
inline std::string_view program_name = "generator";

[[noreturn]] inline void die(const std::string& message) {
  std::cerr << program_name << ": " << message << "\n";
  std::exit(1);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) die("cannot read " + path.string());
  return bytes;
}

// The output appears whole or not at all: it is written beside the target
// and renamed over it, so a generator stopped half way (or a full disk)
// never leaves a truncated source that a later build would take as current.
inline void write_atomically(const std::filesystem::path& output, std::string_view text) {
  std::error_code ec;
  if (output.has_parent_path()) {
    std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) die("cannot create " + output.parent_path().string() + ": " + ec.message());
  }
  const std::filesystem::path partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(partial, ec);
      die("cannot write " + partial.string());
    }
  }
  std::filesystem::rename(partial, output, ec);
  if (ec) {
    const std::string why = ec.message();
    std::filesystem::remove(partial, ec);
    die("cannot replace " + output.string() + ": " + why);
  }
}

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
