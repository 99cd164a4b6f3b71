#!/usr/bin/env bash
# Desktop benchmarks: start-up to an interactive board beside chromium --app,
# memory of all the program's processes with 100 cards, Ctrl+0 to the window
# shown. Each run starts its own Xvfb display; nothing is asserted.
#   scripts/bench/desktop.sh [--runs N] [--shows N]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node tests/desktop/bench/desktop.mjs "$@"
