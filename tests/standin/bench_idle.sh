#!/usr/bin/env bash
# Idle benchmark of the background service (not a test): starts `halvorix-agent run` against the
# stand-in on 127.0.0.1, waits for the first report, then watches the waiting service for a
# while (60 s by default) and prints its resident and private (dirty) memory, threads, CPU time
# and wake-ups. Goals: resident <= 4 MB, private dirty <= 1.5 MB, at most two threads (the loop
# and the scanner's schedule), no CPU while it waits. Linux only (it reads /proc).
#
#   tests/standin/bench_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
cmake --build "$build" --target halvorix-agent halvorix-standin >/dev/null
agent=$build/src/agent/halvorix-agent
standin=$build/tests/standin/halvorix-standin
# A binary just linked sits in the page cache unwritten, and its pages count as private dirty
# memory of the one process that maps them until the kernel writes them back.
sync "$agent"

work=$(mktemp -d "${TMPDIR:-/tmp}/halvorix-bench-XXXXXX")
standin_pid=
run_pid=
cleanup() {
  for pid in $run_pid $standin_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {
  local file=$1 text=$2
  for _ in $(seq 900); do
    if [ -f "$file" ] && grep -q "$text" "$file"; then return 0; fi
    sleep 0.1
  done
  echo "bench: gave up waiting for \"$text\" in $file" >&2
  exit 1
}

"$standin" -port-file "$work/url" -token-file "$work/token.txt" >"$work/standin.log" 2>&1 &
standin_pid=$!
wait_for "$work/url" "http://127.0.0.1:"
"$agent" enrol -no-report -server "$(cat "$work/url")" -token-file "$work/token.txt" -config-dir "$work/agent" >/dev/null
"$agent" run -config-dir "$work/agent" -log-file "$work/agent.log" &
run_pid=$!
wait_for "$work/agent.log" "next attempt in"
grep -q "report sent to" "$work/agent.log" || { echo "bench: the first report was not sent" >&2; cat "$work/agent.log" >&2; exit 1; }
sleep 1

# kB of a field of /proc/PID/smaps_rollup or /proc/PID/status.
field() { awk -v key="$2:" '$1 == key { print $2 }' "$1"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$run_pid/stat"; }
wakeups() {
  local total=0 n
  for task in /proc/"$run_pid"/task/*; do
    n=$(field "$task/status" voluntary_ctxt_switches)
    total=$((total + n))
  done
  echo "$total"
}

ticks0=$(cpu_ticks)
wake0=$(wakeups)
max_rss=0 max_dirty=0 max_private=0 max_threads=0
for _ in $(seq "$seconds"); do
  rss=$(field "/proc/$run_pid/smaps_rollup" Rss)
  dirty=$(field "/proc/$run_pid/smaps_rollup" Private_Dirty)
  clean=$(field "/proc/$run_pid/smaps_rollup" Private_Clean)
  threads=$(field "/proc/$run_pid/status" Threads)
  [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  [ "$dirty" -gt "$max_dirty" ] && max_dirty=$dirty
  [ $((dirty + clean)) -gt "$max_private" ] && max_private=$((dirty + clean))
  [ "$threads" -gt "$max_threads" ] && max_threads=$threads
  sleep 1
done
ticks=$(( $(cpu_ticks) - ticks0 ))
wakes=$(( $(wakeups) - wake0 ))
hz=$(getconf CLK_TCK)
attempts=$(grep -c "next attempt in" "$work/agent.log")

verdict() { if [ "$1" -eq 1 ]; then echo "met"; else echo "MISSED"; fi; }
echo "halvorix-agent run, idle for ${seconds} s after its first report ($(cat /proc/cpuinfo | grep -m1 'model name' | cut -d: -f2- | sed 's/^ //'))"
printf '  resident memory   %6d kB   (goal <= 4096 kB: %s)\n' "$max_rss" "$(verdict $((max_rss <= 4096)))"
printf '  private dirty     %6d kB   (goal <= 1536 kB: %s)\n' "$max_dirty" "$(verdict $((max_dirty <= 1536)))"
printf '  private, all      %6d kB   (dirty and clean, for information)\n' "$max_private"
printf '  threads           %6d      (goal <= 2: %s)\n' "$max_threads" "$(verdict $((max_threads <= 2)))"
printf '  CPU time          %6d ms   (goal 0 between wake-ups: %s)\n' "$((ticks * 1000 / hz))" "$(verdict $((ticks == 0)))"
printf '  wake-ups          %6d      (voluntary context switches of all its threads)\n' "$wakes"
printf '  attempts logged   %6d      (the first report only)\n' "$attempts"
