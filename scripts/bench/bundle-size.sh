#!/usr/bin/env bash
# Size of the packaged front end: every file of dist/ compressed with brotli at
# quality 11, as the asset table stores it. Build first (make web).
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=${1:-dist}
budget=54653
[ -f "$dist/index.html" ] || { echo "bundle-size: $dist/index.html missing; run make web first" >&2; exit 1; }

total=0
raw=0
while IFS= read -r -d '' file; do
  size=$(stat -c %s "$file")
  compressed=$(brotli -q 11 -c "$file" | wc -c)
  printf '%8d %8d  %s\n' "$size" "$compressed" "${file#"$dist"}"
  raw=$((raw + size))
  total=$((total + compressed))
done < <(find "$dist" -type f -print0 | sort -z)
printf '%8d %8d  total (bytes: content, brotli q11)\n' "$raw" "$total"
printf 'budget %d bytes: %s (%+d)\n' "$budget" "$([ "$total" -le "$budget" ] && echo within || echo OVER)" "$((total - budget))"
