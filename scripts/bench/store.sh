#!/bin/sh
# The store's local save with a full board (1,000 tasks by default):
# time per saveLocalData and per autosave write, median and p95, and the
# size of the stored document. BENCH_TASKS and BENCH_ROUNDS change the load.
set -eu
cd "$(dirname "$0")/../../web"
exec npx vitest run --config bench/vitest.config.ts --reporter=dot --silent=false
