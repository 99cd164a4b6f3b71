#!/usr/bin/env bash
# Desktop benchmarks: start-up to an interactive board beside chromium --app,
# memory of all the program's processes with 100 cards, Ctrl+0 to the window
# shown; then start-up as seen on screen (window viewable, picture complete),
# cold and warm, beside chromium --app, with the project's shared first-paint
# tool when it lies beside the repository. Each run starts its own Xvfb
# display; nothing is asserted.
#   scripts/bench/desktop.sh [--runs N] [--shows N]
#   FIRST_PAINT_RUNS (default 5) and FIRST_PAINT_SPAN (seconds watched per
#   start, default 10) shape the on-screen part; VORLA_PAINT=cpu|gpu is passed
#   on to the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
node tests/desktop/bench/desktop.mjs "$@"

tool=../shared/tools/first-paint
echo "start-up as seen on screen (first-paint: window viewable, picture visually complete), ${FIRST_PAINT_RUNS:-5} runs each, alternating:"
if [ ! -x "$tool" ]; then
  echo "  $tool is not there; nothing measured"
  exit 0
fi
if [ ! -x build/shell/vorla ] || [ ! -f dist/index.html ]; then
  echo "  the program is not built; nothing measured"
  exit 0
fi
out=$(mktemp); trap 'rm -f "$out"' EXIT
# The tool starts its own Xvfb: on a display number nobody holds.
if [ -z "${FIRST_PAINT_DISPLAY:-}" ]; then
  for n in $(seq 93 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then export FIRST_PAINT_DISPLAY=$n; break; fi
  done
fi
FIRST_PAINT_TITLE=${FIRST_PAINT_TITLE:-岚舟} FIRST_PAINT_SPAN=${FIRST_PAINT_SPAN:-10} \
  "$tool" build/shell/vorla dist "${FIRST_PAINT_RUNS:-5}" | tee "$out" | sed 's/^/    /'
awk '
  function median(list, n,   i, j, t, v) {
    split(list, v, " "); n = 0; for (i in v) n++
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n == 0 ? -1 : (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
  }
  {
    kind = $0 ~ /^program, cold/ ? "cold" : $0 ~ /^program, warm/ ? "warm" : $0 ~ /^chromium/ ? "chromium" : ""
    if (kind == "") next
    if (match($0, /viewable [0-9]+ ms/)) viewable[kind] = viewable[kind] " " substr($0, RSTART + 9, RLENGTH - 12)
    if (match($0, /visually complete [0-9]+ ms/)) {
      ms = substr($0, RSTART + 18, RLENGTH - 21)
      complete[kind] = complete[kind] " " ms
      last[kind] = ms
    } else {
      missed[kind]++
      last[kind] = ""
    }
    # Chromium ends each round: the ratios of the round, whose three starts
    # met about the same load on a shared machine.
    if (kind == "chromium" && last["chromium"] > 0) {
      if (last["cold"] != "") round["cold"] = round["cold"] " " last["cold"] / last["chromium"]
      if (last["warm"] != "") round["warm"] = round["warm"] " " last["warm"] / last["chromium"]
    }
  }
  END {
    c = median(complete["chromium"])
    for (k = 1; k <= 3; k++) {
      kind = k == 1 ? "cold" : k == 2 ? "warm" : "chromium"
      label = kind == "chromium" ? "chromium --app" : "vorla, " kind
      m = median(complete[kind])
      line = sprintf("  %-16s viewable median %5.0f ms, visually complete median %5.0f ms", label ":", median(viewable[kind]), m)
      if (kind != "chromium" && c > 0 && m >= 0) {
        line = line sprintf("  (to chromium: ratio of medians %.2f, median of per-round ratios %.2f; aim: 0.6 or less)", m / c, median(round[kind]))
      }
      if (missed[kind]) line = line sprintf("  [%d runs without a window]", missed[kind])
      print line
    }
  }' "$out"
