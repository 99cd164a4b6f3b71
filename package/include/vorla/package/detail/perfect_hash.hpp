// The keyed hash and displacement scheme of the packaged asset table. The
// generator that writes the table at build time and the look-up at run time
// both include this header, so the two cannot drift apart.
//
// Scheme ("hash and displace"): one 64-bit keyed hash of the key gives three
// 32-bit parts g, f1 and f2. g picks a bucket, the bucket holds a
// displacement pair (d1, d2), and (f1 * d1 + f2 + d2) mod n is the entry's
// slot. The builder picks a seed and a pair per bucket so that every key lands
// in a slot of its own; a look-up then costs one hash, one pair and one key
// comparison, whatever the key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorla::package::detail {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct HashParts {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

// Little-endian on every host, so a table generated on one machine reads the
// same on another.
constexpr std::uint64_t load_le(const char* p, std::size_t n) noexcept {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return w;
}

constexpr std::uint64_t keyed_hash64(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = seed ^ (std::uint64_t(key.size()) * 0x9e3779b97f4a7c15ULL);
  const char* p = key.data();
  std::size_t n = key.size();
  while (n >= 8) {
    h = mix64(h ^ load_le(p, 8)) + 0x632be59bd9b4e019ULL;
    p += 8;
    n -= 8;
  }
  return mix64(h ^ load_le(p, n) ^ (std::uint64_t(n) << 59));
}

constexpr HashParts hash_parts(std::string_view key, std::uint64_t seed) noexcept {
  const std::uint64_t h = keyed_hash64(key, seed);
  const std::uint64_t h2 = mix64(h ^ 0xa0761d6478bd642fULL);
  return {std::uint32_t(h >> 32), std::uint32_t(h), std::uint32_t(h2)};
}

constexpr std::uint32_t slot_of(const HashParts& parts, Displacement d,
                                std::uint32_t slots) noexcept {
  return std::uint32_t((std::uint64_t(parts.f1) * d.d1 + parts.f2 + d.d2) % slots);
}

// Where a key would live; the caller still compares the key stored there.
constexpr std::uint32_t find_slot(std::string_view key, std::uint64_t seed,
                                  std::span<const Displacement> displacements,
                                  std::uint32_t slots) noexcept {
  const HashParts parts = hash_parts(key, seed);
  return slot_of(parts, displacements[parts.g % displacements.size()], slots);
}

struct PerfectHashLayout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> key_of_slot;  // slot -> index into the builder's keys
};

// Keys must be distinct and non-empty as a list. Tries seeds until every
// bucket finds a displacement; gives up (nothing) only after many seeds.
inline std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string_view> keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return std::nullopt;
  const std::uint32_t bucket_count = (n + 3) / 4;
  for (std::uint64_t attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t seed = mix64(0x5eed0000ULL + attempt);
    std::vector<HashParts> parts(n);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
      parts[i] = hash_parts(keys[i], seed);
      buckets[parts[i].g % bucket_count].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return buckets[a].size() > buckets[b].size();
    });

    PerfectHashLayout layout{seed, std::vector<Displacement>(bucket_count),
                             std::vector<std::uint32_t>(n, n)};
    std::vector<std::uint32_t> chosen;
    bool all_placed = true;
    for (std::uint32_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          chosen.clear();
          for (std::uint32_t key : members) {
            const std::uint32_t s = slot_of(parts[key], {d1, d2}, n);
            if (layout.key_of_slot[s] != n ||
                std::find(chosen.begin(), chosen.end(), s) != chosen.end())
              break;
            chosen.push_back(s);
          }
          if (chosen.size() != members.size()) continue;
          for (std::size_t k = 0; k < members.size(); ++k)
            layout.key_of_slot[chosen[k]] = members[k];
          layout.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        all_placed = false;
        break;
      }
    }
    if (all_placed) return layout;
  }
  return std::nullopt;
}

}  // namespace vorla::package::detail
