// Asset table look-ups beside a std::unordered_map baseline over the same
// entries, and whole gets (look-up plus Brotli decompression).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "vorla/package/asset_table.hpp"

namespace {

using vorla::package::AssetTable;
using vorla::package::packaged_asset_data;

// Built once from the packaged data on first use and shared by every benchmark.
const AssetTable& table() {
  static const AssetTable t(packaged_asset_data());
  return t;
}

// This transparent hash, together with std::equal_to<> below, lets the baseline find a string_view
// key without building a std::string, matching how the table is queried.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

const std::unordered_map<std::string, std::span<const std::uint8_t>, StringHash, std::equal_to<>>&
baseline() {
  // Filled from the table's own iteration, so the baseline holds exactly the same entries.
  static const auto map = [] {
    std::unordered_map<std::string, std::span<const std::uint8_t>, StringHash, std::equal_to<>> m;
    table().iterate(
        [&](std::string_view key, std::span<const std::uint8_t> data) { m.emplace(key, data); });
    return m;
  }();
  return map;
}

// The longest key (the hashed script's), and a miss of the same length that
// differs only in its last byte, so the miss pays for the full comparison.
const std::string& script_key() {
  static const std::string key = [] {
    std::string longest;
    table().iterate([&](std::string_view k, auto) {
      if (k.ends_with(".js") && k.size() > longest.size()) longest = std::string(k);
    });
    return longest;
  }();
  return key;
}
const std::string& near_miss_key() {
  // Because the script key ends in .js, the miss ends in .jx and keeps the same length.
  static const std::string key = script_key().substr(0, script_key().size() - 1) + "x";
  return key;
}

void BM_TableHit(benchmark::State& state) {
  const std::string_view key = script_key();
  // DoNotOptimize keeps each find from being dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(table().find(key));
}
void BM_TableMiss(benchmark::State& state) {
  const std::string_view key = near_miss_key();
  for (auto _ : state) benchmark::DoNotOptimize(table().find(key));
}
void BM_TableMissShort(benchmark::State& state) {
  // A short key absent from the table, to compare with the full-length near miss.
  const std::string_view key = "/missing.js";
  for (auto _ : state) benchmark::DoNotOptimize(table().find(key));
}
void BM_UnorderedMapHit(benchmark::State& state) {
  const std::string_view key = script_key();
  for (auto _ : state) benchmark::DoNotOptimize(baseline().find(key));
}
void BM_UnorderedMapMiss(benchmark::State& state) {
  const std::string_view key = near_miss_key();
  for (auto _ : state) benchmark::DoNotOptimize(baseline().find(key));
}

// Confirms the key is present before timing; each timed iteration is a full get, look-up plus
// decompression.
void get_bench(benchmark::State& state, const std::string& key) {
  const auto* entry = table().find(key);
  if (entry == nullptr) {
    state.SkipWithError("not in the table");
    return;
  }
  std::size_t out = 0;
  for (auto _ : state) {
    auto content = table().get(key);
    out = content ? content->size() : 0;
    benchmark::DoNotOptimize(content);
  }
  // Sizes come from the last get. Bytes processed counts decompressed bytes, so 1000 iterations of
  // a 5000-byte page report 5,000,000 bytes.
  state.counters["compressed_bytes"] = static_cast<double>(entry->compressed.size());
  state.counters["content_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
void BM_GetPage(benchmark::State& state) { get_bench(state, "/index.html"); }
void BM_GetScript(benchmark::State& state) { get_bench(state, script_key()); }

// Google Benchmark runs these in registration order, so each table result appears near its
// unordered_map baseline.
BENCHMARK(BM_TableHit);
BENCHMARK(BM_UnorderedMapHit);
BENCHMARK(BM_TableMiss);
BENCHMARK(BM_TableMissShort);
BENCHMARK(BM_UnorderedMapMiss);
BENCHMARK(BM_GetPage);
BENCHMARK(BM_GetScript);

}  // namespace

BENCHMARK_MAIN();
