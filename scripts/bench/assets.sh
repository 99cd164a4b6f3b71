#!/usr/bin/env bash
# Asset table: look-up hit and miss beside a std::unordered_map baseline, and
# gets of the page and the script (look-up plus Brotli decompression).
# Prints figures only; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
bin="$BUILD/package/bench/vorla_bench_assets"
cmake --build "$BUILD" --target vorla_bench_assets -j"$(nproc)" >/dev/null
args=(--benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)

echo "== asset table look-ups and gets"
"$bin" "${args[@]}" "$@"

# A get of the script frees a buffer large enough that glibc trims the heap
# top each time; on a virtual machine the page faults that follow can cost
# more than the decompression. The same gets without trimming show the
# decoder's own cost.
echo
echo "== gets again, with glibc's heap trimming off (GLIBC_TUNABLES)"
GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864 "$bin" "${args[@]}" --benchmark_filter=Get "$@"
