#!/bin/bash
# Benchmark (not a test): the agent's "scanner test", nmap -sn and arp-scan side by side on the
# lab's /24, each from a cold neighbour table, all inside the lab's sealed scanner namespace.
# Prints the live devices each one found, its wall time, the addresses that nobody holds (false
# positives), what the agent missed against the better of the two tools, and the agent's time
# against the pacing floor.
#
#   sudo tests/lab/bench_scan.sh AGENT [LAB_SCAN]
#
# With LAB_SCAN (build/tests/lab/lab_scan) the engine also runs with other settings, to show
# what bounds the scan: 256 workers (enough for 300 attempts a second of 800 ms each), the
# default 64 workers with a 200 ms limit per attempt, and the defaults with attempts to addresses
# that the neighbour table already holds as failed ended at once (engine-skip). Needs nmap and arp-scan
# (scripts/setup --bench); exit 77 when the lab or a tool is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: bench_scan.sh AGENT [LAB_SCAN]" >&2; exit 2; }
. "$here/lab_net.sh"
lab_require nmap arp-scan
agent=$(readlink -f "$1")
lab_scan=""
[ $# -eq 2 ] && lab_scan=$(readlink -f "$2")
lab_build
lab_check_sealed

# name, output file, command...: runs the command from an empty neighbour table and keeps its
# start and end (seconds) and exit status in $work/name.time.
timed() {
  local name=$1 out=$2 t0 t1 status
  shift 2
  ip -n "$p-scan" neigh flush all
  t0=$(date +%s.%N)
  "$@" >"$out" 2>"$work/$name.err"
  status=$?
  t1=$(date +%s.%N)
  echo "$t0 $t1 $status" >"$work/$name.time"
}

runs="ours:$work/ours.json:300:64:800"
timed ours "$work/ours.json" in_scanner "$agent" scanner test -cidr "$lab_net"
timed nmap "$work/nmap.txt" ns scan nmap -sn -n -oG - "$lab_net"
timed arp-scan "$work/arp-scan.txt" ns scan arp-scan -I eth0 --plain "$lab_net"
if [ -n "$lab_scan" ]; then
  timed engine-256 "$work/engine-256.json" in_scanner "$lab_scan" -workers=256 "$lab_net"
  timed engine-200ms "$work/engine-200ms.json" in_scanner "$lab_scan" -dial-timeout-ms=200 "$lab_net"
  timed engine-skip "$work/engine-skip.json" in_scanner "$lab_scan" -skip-failed=1 "$lab_net"
  runs="$runs engine-256:$work/engine-256.json:300:256:800 engine-200ms:$work/engine-200ms.json:300:64:200"
  runs="$runs engine-skip:$work/engine-skip.json:300:64:800"
fi

python3 "$here/bench_report.py" "$work" "$lab_held" "$lab_scanner_addr" $runs
