// Signatures made by the minisign tool itself, checked by the host.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_text.hpp"
#include "vorla/host/minisign.hpp"

namespace vorla::host {
namespace {

namespace fs = std::filesystem;

using test_text::base64;
using test_text::slurp;

// Makes two key pairs, a file, and two signatures of it with the key pair "a", once for the whole
// suite. The tests are skipped if the tool is missing or any step failed.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tool `ready` stays false, and `SetUp` skips every test in the fixture.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return;
    // The process id in the folder name keeps concurrent runs apart.
    dir = fs::temp_directory_path() / ("vorla-minisign-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    std::ofstream(dir / "update.bin", std::ios::binary) << "the installer bytes\n";
    // `-W` makes keys without a password, `-l` makes the legacy signature form, and `</dev/null`
    // keeps signing from waiting on input. The chain stops at the first failing step, which leaves
    // `ready` false.
    ready =
        run("cd " + dir.string() + " && minisign -G -W -p a.pub -s a.key >/dev/null 2>&1") &&
        run("cd " + dir.string() + " && minisign -G -W -p b.pub -s b.key >/dev/null 2>&1") &&
        run("cd " + dir.string() +
            " && minisign -S -s a.key -m update.bin -x prehashed.sig >/dev/null 2>&1 </dev/null") &&
        run("cd " + dir.string() +
            " && minisign -S -l -s a.key -m update.bin -x legacy.sig >/dev/null 2>&1 </dev/null");
  }
  static void TearDownTestSuite() {
    if (!dir.empty()) fs::remove_all(dir);
  }
  void SetUp() override {
    if (!ready) GTEST_SKIP() << "minisign is not installed";
  }
  static std::vector<std::uint8_t> content(std::string text) { return {text.begin(), text.end()}; }

  static inline fs::path dir;
  static inline bool ready = false;
};

TEST_F(MinisignTest, AcceptsBothSignatureFormsAndEveryKeyEncoding) {
  auto data = content(slurp(dir / "update.bin"));
  // The key is given both as the file's text and as base64 of the whole file.
  for (const std::string& key_text : {slurp(dir / "a.pub"), base64(slurp(dir / "a.pub"))}) {
    auto key = MinisignPublicKey::parse(key_text);
    ASSERT_TRUE(key.ok()) << key.error();
    for (const char* name : {"prehashed.sig", "legacy.sig"}) {
      std::string signature = slurp(dir / name);
      EXPECT_TRUE(verify_minisign(key.value(), data, signature).ok()) << name;
      EXPECT_TRUE(verify_minisign(key.value(), data, base64(signature)).ok())
          << name << " in base64";
    }
  }
}

TEST_F(MinisignTest, RefusesChangedContentAnotherKeyAndATamperedComment) {
  auto key = MinisignPublicKey::parse(slurp(dir / "a.pub")).value();
  auto other = MinisignPublicKey::parse(slurp(dir / "b.pub")).value();
  auto data = content(slurp(dir / "update.bin"));
  auto changed = data;
  // Flipping the lowest bit of the last byte changes the content by one bit.
  changed.back() ^= 1;
  std::string signature = slurp(dir / "prehashed.sig");

  EXPECT_FALSE(verify_minisign(key, changed, signature).ok());
  EXPECT_FALSE(verify_minisign(other, data, signature).ok());
  std::string tampered = signature;
  // The leading newline is needed because "untrusted comment: " also contains "trusted comment: ".
  // The 18 characters of "\ntrusted comment: " put the inserted "x" at the start of the comment's
  // text.
  auto at = tampered.find("\ntrusted comment: ");  // not the untrusted comment's
  ASSERT_NE(at, std::string::npos);
  tampered.insert(at + 18, "x");
  EXPECT_FALSE(verify_minisign(key, data, tampered).ok());
  EXPECT_FALSE(verify_minisign(key, data, "").ok());
  EXPECT_FALSE(verify_minisign(key, data, "untrusted comment: x\nAAAA\n").ok());
}

TEST(MinisignKey, RefusesMalformedKeys) {
  // The cases are empty text, text that is not base64, a comment line without a key line, and
  // base64 too short to be a key.
  for (const char* text : {"", "not base64 at all!", "untrusted comment: x\n", "RWQ="}) {
    EXPECT_FALSE(MinisignPublicKey::parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace vorla::host
