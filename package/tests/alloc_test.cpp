// A look-up allocates nothing; a hit allocates only the buffer it returns.
// Counted through the global operator new, which this program replaces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vorla/package/asset_table.hpp"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_first_size{0};
}  // namespace

// The replacements pair malloc with free on purpose; GCC, seeing a free of
// what it takes for a new-expression's pointer, would warn on every inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    if (g_count.fetch_add(1) == 0) g_first_size = size;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vorla::package {
namespace {

struct Counting {
  Counting() {
    g_count = 0;
    g_first_size = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
  std::size_t count() const { return g_count.load(); }
};

TEST(AssetAllocations, FindAllocatesNothing) {
  const AssetTable table(packaged_asset_data());
  Counting counting;
  EXPECT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.find("/missing.js"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(counting.count(), 0u);
}

TEST(AssetAllocations, MissAllocatesNothing) {
  const AssetTable table(packaged_asset_data());
  Counting counting;
  EXPECT_FALSE(table.get("/missing.js"));
  EXPECT_FALSE(table.get("/INDEX.HTML"));
  EXPECT_EQ(counting.count(), 0u);
}

TEST(AssetAllocations, HitAllocatesOnlyTheOutputBuffer) {
  const AssetTable table(packaged_asset_data());
  table.iterate([&](std::string_view key, std::span<const std::uint8_t> compressed) {
    std::optional<std::vector<std::uint8_t>> content;
    std::size_t count = 0, first = 0;
    {
      Counting counting;
      content = table.get(key);
      count = counting.count();
      first = g_first_size.load();
    }
    ASSERT_TRUE(content) << key;
    EXPECT_GE(count, 1u) << key;
    // The first allocation is the buffer at the compressed length; any others
    // are that buffer growing (the decoder's own state comes from malloc).
    EXPECT_EQ(first, compressed.size()) << key;
    std::size_t growth_bound = 1;
    for (std::size_t cap = compressed.size(); cap < content->size(); cap *= 2) ++growth_bound;
    EXPECT_LE(count, growth_bound) << key;
  });
}

}  // namespace
}  // namespace vorla::package
