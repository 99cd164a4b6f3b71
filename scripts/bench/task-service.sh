#!/usr/bin/env bash
# Throughput and latency of the task service on loopback: task updates (the
# call a drag sends once per pointer move) and day-list reads, measured with
# wrk against a fresh server and database; then one client's day-list reads
# beside 16, 64 and 256 idle or slow connections; then reads at the
# service's connection limit and 1.2 times past it, with a fresh client's
# calls beside the latter; then a user's calls beside slow heads and idle
# connections past the limit. Prints figures; asserts nothing.
#
#   scripts/bench/task-service.sh            # 8 connections, 5 s per run
#   CONNECTIONS=32 DURATION=10s scripts/bench/task-service.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${BUILD:-build}/services/task-service/task-service"
CONNECTIONS="${CONNECTIONS:-8}"
THREADS="${THREADS:-2}"
DURATION="${DURATION:-5s}"
# The service's own limit unless set; the runs past it take 1.2 times this.
LIMIT="${LIMIT:-1000}"
[ -x "$BIN" ] || { echo "bench-task-service: $BIN not built (run make build)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench-task-service: wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/task-service-bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/out"
"$BIN" --host 127.0.0.1 --port 0 --db "$work/bench.sqlite" --max-connections "$LIMIT" \
  >"$work/out" 2>"$work/server.log" &
server_pid=$!
exec 3<"$work/out"
if ! read -r -t 15 line <&3; then
  echo "bench-task-service: the server did not start" >&2
  cat "$work/server.log" >&2
  exit 1
fi
base="${line#listening on }/api"
[[ "$base" == http://127.0.0.1:* ]] || { echo "unexpected line: $line" >&2; exit 1; }

json_field() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s)[process.argv[1]]))' "$1"; }

token=$(curl -sf -X POST "$base/auth/register" -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-password"}' | json_field token)
curl -sf -X POST "$base/tasks" -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  -d '{"id":"bench1","content":"压测任务","x":10,"y":10}' >/dev/null
day=$(curl -sf "$base/tasks/calendar" -H "Authorization: Bearer $token" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s)[0].date))')
# A day list of 50 cards, about what a busy board shows.
for i in $(seq 2 50); do
  curl -sf -X POST "$base/tasks" -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
    -d "{\"id\":\"bench$i\",\"content\":\"任务 $i\",\"x\":$i,\"y\":$i}" >/dev/null
done

# The token reaches wrk through the environment, never through the command line.
cat >"$work/report.lua" <<'LUA'
local token = os.getenv("BENCH_TOKEN")
wrk.headers["Authorization"] = "Bearer " .. token
wrk.headers["Content-Type"] = "application/json"
local counter = 0
request = function()
  if wrk.method == "PUT" then
    counter = counter + 1
    local body = string.format('{"x":%d,"y":%d}', counter % 800, counter % 600)
    return wrk.format("PUT", wrk.path, nil, body)
  end
  return wrk.format(nil, wrk.path)
end
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("  requests   %d in %.1f s, %d errors (status %d, socket %d)\n",
    summary.requests, seconds,
    summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout,
    summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
  io.write(string.format("  throughput %.0f requests/s\n", summary.requests / seconds))
  io.write(string.format("  latency    p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n",
    latency:percentile(50) / 1000, latency:percentile(95) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
end
LUA
# wrk reads the method from -s scripts via wrk.method; set it per run.
run() {
  local label=$1 method=$2 path=$3 connections=$4
  local threads=$((THREADS < connections ? THREADS : connections))
  echo "$label ($threads threads, $connections connections, $DURATION, loopback)"
  sed "1i wrk.method = \"$method\"" "$work/report.lua" >"$work/run.lua"
  BENCH_TOKEN="$token" wrk -t"$threads" -c"$connections" -d"$DURATION" --timeout 5s \
    -s "$work/run.lua" "$base$path" | sed -n '/^  requests/,$p'
}

echo "task-service benchmark: $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)," \
  "database on $(df -T "$work" | awk 'NR==2{print $2}')"
# One page dragging one card: each update waits for the previous answer.
run "PUT /api/tasks/ID, one client (durable commit per update)" PUT "/tasks/bench1" 1
run "PUT /api/tasks/ID, concurrent clients" PUT "/tasks/bench1" "$CONNECTIONS"
run "GET /api/tasks/date/DAY (50 tasks), concurrent clients" GET "/tasks/date/$day" "$CONNECTIONS"
# Idle, slow and half-sent connections must not take the server from the
# active client: its answers with 16, 64 and 256 of them open.
HELD_SECONDS="${HELD_SECONDS:-5}"
BENCH_TOKEN="$token" node scripts/bench/task-service-held.mjs "$base" BENCH_TOKEN "$day" "$HELD_SECONDS" 16 64 256
# At the connection limit and past it: the connections held are served and
# the newcomers are turned away with 503 (counted as status errors), and a
# fresh client beside them gets an answer or a quick 503. wrk needs a
# descriptor per connection.
past=$((LIMIT * 12 / 10))
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
run "GET /api/auth/me at the connection limit" GET "/auth/me" "$LIMIT"
run "GET /api/auth/me past the connection limit (1.2x)" GET "/auth/me" "$past" >"$work/past.txt" &
wrk_pid=$!
sleep 2
fresh=$(for i in 1 2 3 4 5; do
  curl -s -o /dev/null -m 10 -w '%{http_code} in %{time_total} s; ' "$base/auth/me" \
    -H "Authorization: Bearer $token" || true
done)
wait "$wrk_pid"
cat "$work/past.txt"
echo "  a fresh client beside them, 5 calls (000: no answer): $fresh"
# Past the limit with connections that hold places and take one again as
# soon as they lose it: slow heads (1.2 times the limit) and idle kept-alive
# ones (twice the limit), beside a user of the board calling every 2 s.
PAST_SECONDS="${PAST_SECONDS:-20}"
node scripts/bench/task-service-held.mjs --past-limit "$base" "$PAST_SECONDS" \
  "slow-heads:$past" "idle:$((LIMIT * 2))"
echo "server peak memory: $(awk '/VmHWM/{print $2, $3}' /proc/$server_pid/status)"
