#!/bin/bash
# Benchmark (not a test): the agent's "scanner test", nmap -sn -n and arp-scan side by side on the
# lab, each from a cold neighbour table, all inside the lab's sealed scanner namespace. Prints the
# live devices each one found, its wall time, the addresses that nobody holds (false positives),
# the agent's time against nmap's, and from a packet capture in the scanner's namespace the
# agent's connection attempts: how many in any one second and how many in flight at once. The
# agent's peak thread count and resident memory come from its /proc entries.
#
#   sudo [lab_late_ms=0] tests/lab/bench_scan.sh [--ask-once] [--22] AGENT [BEFORE]
#
# --ask-once makes the scanner's kernel ask ARP the way macOS does (once for a packet, never
# again by itself). --22 gives every node a /22 address (192.168.76.0/22, the same devices on a
# link four times as large) and scans that. BEFORE, another build of the agent (such as main's), runs the same
# way for its threads and memory. lab_late_ms=0 makes the late device answer ARP at once. Needs nmap, arp-scan and tcpdump (scripts/setup --bench); exit
# 77 when the lab or a tool is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--ask-once" ]; then lab_ask_once=1; shift; fi
if [ "${1:-}" = "--22" ]; then lab_bits=22; shift; fi
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: bench_scan.sh [--ask-once] [--22] AGENT [BEFORE]" >&2; exit 2; }
. "$here/lab_net.sh"
lab_require nmap arp-scan tcpdump
agent=$(readlink -f "$1")
before=""
[ $# -eq 2 ] && before=$(readlink -f "$2")
lab_build
lab_check_sealed

# name, output file, command...: runs the command from an empty neighbour table (and a deaf
# device that ignores the next request again) and keeps its start and end (seconds) and exit
# status in $work/name.time.
timed() {
  local name=$1 out=$2 t0 t1 status
  shift 2
  lab_fresh
  t0=$(date +%s.%N)
  "$@" >"$out" 2>"$work/$name.err"
  status=$?
  t1=$(date +%s.%N)
  echo "$t0 $t1 $status" >"$work/$name.time"
}

# name, agent: its "scanner test" under a packet capture of every TCP and ARP packet in the
# scanner's namespace (lo too: attempts on the scanner's own address go there), with its threads
# and memory sampled; the capture is left as text in $work/name.packets.
agent_run() {
  local name=$1 bin=$2 dump sampler
  ip netns exec "$p-scan" tcpdump -i any -n -U -w "$work/$name.pcap" tcp or arp 2>"$work/$name.tcpdump" &
  dump=$!
  for _ in $(seq 100); do grep -q "listening on" "$work/$name.tcpdump" && break; sleep 0.05; done
  python3 "$here/bench_sample.py" $$ halvorix-agent >"$work/$name.sample" &
  sampler=$!
  timed "$name" "$work/$name.json" in_scanner "$bin" scanner test -cidr "$lab_net"
  wait $sampler
  kill -INT $dump
  wait $dump
  tcpdump -r "$work/$name.pcap" -n -tt 2>/dev/null >"$work/$name.packets"
}

runs="ours"
agent_run ours "$agent"
timed nmap "$work/nmap.txt" ns scan nmap -sn -n -oG - "$lab_net"
timed arp-scan "$work/arp-scan.txt" ns scan arp-scan -I eth0 --plain "$lab_net"
if [ -n "$before" ]; then
  agent_run before "$before"
  runs="$runs before"
fi

python3 "$here/bench_report.py" "$work" "$lab_net" "$lab_held" "$lab_scanner_addr" $runs
