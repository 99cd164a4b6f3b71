#!/usr/bin/env bash
# Drag at scale in Chromium (1,000 and 100 cards, local mode, 100 moves each). Build first (make web).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f dist/index.html ] || { echo "drag: dist/index.html missing; run make web first" >&2; exit 1; }
exec node scripts/bench/drag.mjs
