// Arbitrary bytes as what an update site sends: the manifest, and the same
// bytes as a signature over a fixed package.
#include <cstdint>

#include "vorla/host/minisign.hpp"
#include "vorla/host/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla::host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_update_manifest(text, "0.2.0", "linux-x86_64");
  (void)compare_versions(text, "0.2.0");
  (void)is_allowed_update_url(text);
  static const auto key =
      MinisignPublicKey::parse("RWSpX1stob5o01PaLZBA2R23xnDOv8rfOr6klu80lTwO4FyLNHiR3dIm").value();
  const std::uint8_t package[] = {'p', 'k', 'g'};
  (void)verify_minisign(key, package, text);
  (void)MinisignPublicKey::parse(text);
  return 0;
}
