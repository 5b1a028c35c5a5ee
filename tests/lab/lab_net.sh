# The lab's network, sourced by run_lab and bench_scan.sh (bash). Every device, the bridge and the
# scanner live in network namespaces made here and removed by lab_cleanup on every way out;
# nothing is attached to the machine's own network.
#
#   lab_require          exit 77 unless root with ip, unshare and python3
#   lab_build            the namespaces, the devices and their responders (and the EXIT trap)
#   lab_check_sealed     exit 1 unless the scanner's namespace holds only lo and eth0, has no
#                        default route and is not this shell's namespace
#   lab_fresh            empties the scanner's neighbour table and makes the deaf device ignore
#                        the next ARP request for it again (before each scan of the same lab)
#   in_scanner CMD...    CMD in the scanner's namespace, with the lab's resolv.conf, an empty
#                        hosts file and fake_arp over /usr/sbin/arp in a mount namespace of its own
#   ns NODE CMD...       CMD in the namespace of one node
#   start NODE CMD...    CMD in the background in that namespace, stopped by the clean-up
#
# After lab_build: $p (the namespaces' prefix), $work (a folder removed with the lab), $pids.
lab_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The prefix length of every node's address: 24 by default; the benchmark's /22 mode sets 22
# before sourcing this file (the same devices on a link four times as large).
lab_bits=${lab_bits:-24}
lab_net=$([ "$lab_bits" = 22 ] && echo 192.168.76.0/22 || echo 192.168.77.0/24)
# How late the late device answers ARP, in milliseconds (the benchmark may set 0 to compare the
# tools on punctual neighbours only).
lab_late_ms=${lab_late_ms:-500}
# lab_ask_once=1 makes the scanner's kernel ask ARP the way macOS does: one request for a packet
# to an unresolved address, never a second one by itself (a new packet after the failure starts
# a new request).
lab_ask_once=${lab_ask_once:-0}
# Every address that some node of the lab holds; 192.168.77.16 is held by nobody.
lab_held="192.168.77.2 192.168.77.10 192.168.77.11 192.168.77.12 192.168.77.13 192.168.77.14 192.168.77.15 192.168.77.17 192.168.77.18"
lab_scanner_addr=192.168.77.10

lab_require() {
  [ "$(id -u)" = 0 ] || { echo "lab: needs root; skipped"; exit 77; }
  local tool
  for tool in ip unshare python3 "$@"; do
    command -v "$tool" >/dev/null || { echo "lab: $tool missing; skipped"; exit 77; }
  done
}

p="hxlab$$"
nodes="scan dns acc ref drop nb mdns late deaf"
work=""
pids=""

lab_cleanup() {
  # Nothing may cut the clean-up short.
  trap '' INT TERM
  local pid n
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
  # Anything else still running inside the lab's namespaces was started here too.
  for n in $nodes; do ip netns pids "$p-$n" 2>/dev/null | xargs -r kill 2>/dev/null; done
  for n in $nodes hub; do ip netns del "$p-$n" 2>/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
}

ns() { ip netns exec "$p-$1" "${@:2}"; }

# ip netns exec replaces itself with the command, so $! is the command's own id.
start() { ip netns exec "$p-$1" "${@:2}" >>"$work/responders.log" 2>&1 & pids="$pids $!"; }

# node name, last octet, hardware address
lab_add_node() {
  ip netns add "$p-$1" || exit 1
  ip -n "$p-hub" link add "v-$1" type veth peer name eth0 netns "$p-$1" || exit 1
  ip -n "$p-hub" link set "v-$1" master br0 up
  ip -n "$p-$1" link set lo up
  ip -n "$p-$1" link set eth0 address "$3"
  ip -n "$p-$1" addr add "192.168.77.$2/$lab_bits" dev eth0
  ip -n "$p-$1" link set eth0 up
}

lab_build() {
  work=$(mktemp -d /tmp/hxlab.XXXXXX)
  trap lab_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  ip netns add "$p-hub" || { echo "lab: cannot make network namespaces; skipped"; exit 77; }
  ip -n "$p-hub" link add br0 type bridge || exit 1
  ip -n "$p-hub" link set br0 up
  ip -n "$p-hub" link set lo up

  lab_add_node scan 10 02:42:c0:a8:4d:0a
  lab_add_node dns 2 02:42:c0:a8:4d:02
  lab_add_node acc 11 02:42:c0:a8:4d:0b
  lab_add_node ref 12 02:42:c0:a8:4d:0c
  lab_add_node drop 13 02:42:c0:a8:4d:0d
  lab_add_node nb 14 02:42:c0:a8:4d:0e
  lab_add_node mdns 15 02:42:c0:a8:4d:0f
  lab_add_node late 17 02:42:c0:a8:4d:11
  lab_add_node deaf 18 02:42:c0:a8:4d:12

  if [ "$lab_ask_once" = 1 ]; then
    local knob
    for knob in mcast_solicit=1 ucast_solicit=0 app_solicit=0; do
      ns scan sh -c "echo ${knob#*=} >/proc/sys/net/ipv4/neigh/eth0/${knob%=*}" || exit 1
    done
  fi

  # The silent device answers ARP but nothing else: every IPv4 packet it would send back to the
  # scanner goes into a black hole (ARP replies take no route).
  ip -n "$p-drop" route add blackhole 192.168.77.10/32 || exit 1

  # The late device's kernel does no ARP at all: a responder answers for it, 500 ms after each
  # request, and it reaches the scanner through a fixed neighbour entry.
  ip -n "$p-late" link set dev eth0 arp off
  ip -n "$p-late" neigh replace 192.168.77.10 lladdr 02:42:c0:a8:4d:0a dev eth0 nud permanent || exit 1
  start late python3 "$lab_dir/responder.py" arp-late eth0 192.168.77.17 02:42:c0:a8:4d:11 "$lab_late_ms"
  start late python3 "$lab_dir/responder.py" tcp 22

  # The deaf device misses the first ARP request for it, as a phone in power save misses a
  # broadcast: its kernel's ARP is off, and a responder answers from the second request on.
  ip -n "$p-deaf" link set dev eth0 arp off
  ip -n "$p-deaf" neigh replace 192.168.77.10 lladdr 02:42:c0:a8:4d:0a dev eth0 nud permanent || exit 1
  start deaf python3 "$lab_dir/responder.py" arp-late eth0 192.168.77.18 02:42:c0:a8:4d:12 0 1
  lab_deaf_pid=$!
  start deaf python3 "$lab_dir/responder.py" tcp 62078

  start dns python3 "$lab_dir/responder.py" dns 192.168.77.11=web.lab.test 192.168.77.14=nb.lab.test.
  start acc python3 "$lab_dir/responder.py" tcp 22 80 8080
  start nb python3 "$lab_dir/responder.py" nbstat LABPC LABGROUP 00:1b:63:84:45:e6
  start nb python3 "$lab_dir/responder.py" tcp 445
  start mdns python3 "$lab_dir/responder.py" mdns printer.local
  start mdns python3 "$lab_dir/responder.py" tcp 9100

  # Wait until the responders listen (at most 10 s).
  local _
  for _ in $(seq 100); do
    ns acc python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8080), 1)' 2>/dev/null &&
      ns mdns python3 -c 'import socket; socket.create_connection(("127.0.0.1", 9100), 1)' 2>/dev/null &&
      ns nb python3 -c 'import socket; socket.create_connection(("127.0.0.1", 445), 1)' 2>/dev/null &&
      ns late python3 -c 'import socket; socket.create_connection(("127.0.0.1", 22), 1)' 2>/dev/null &&
      ns deaf python3 -c 'import socket; socket.create_connection(("127.0.0.1", 62078), 1)' 2>/dev/null &&
      [ "$(grep -c "arp-late ready" "$work/responders.log")" = 2 ] && break
    sleep 0.1
  done

  echo "nameserver 192.168.77.2" >"$work/resolv.conf"
  echo "127.0.0.1 localhost" >"$work/hosts"
  cp "$lab_dir/fake_arp" "$work/arp"
}

lab_check_sealed() {
  local links
  links=$(ip -n "$p-scan" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
  if [ "$links" != "eth0 lo " ] || [ -n "$(ip -n "$p-scan" route show default)" ] ||
     [ "$(ns scan readlink /proc/self/ns/net)" = "$(readlink /proc/self/ns/net)" ]; then
    echo "lab: the scanner's namespace is not sealed (links: $links); refusing to scan" >&2
    exit 1
  fi
  if [ "$lab_ask_once" = 1 ] && [ "$(ns scan cat /proc/sys/net/ipv4/neigh/eth0/mcast_solicit)" != 1 ]; then
    echo "lab: the scanner's kernel was not made to ask ARP once" >&2
    exit 1
  fi
}

lab_fresh() {
  local armed
  ip -n "$p-scan" neigh flush all
  armed=$(grep -c "arp-late armed" "$work/responders.log")
  kill -USR1 "$lab_deaf_pid" || exit 1
  for _ in $(seq 50); do
    [ "$(grep -c "arp-late armed" "$work/responders.log")" -gt "$armed" ] && return 0
    sleep 0.1
  done
  echo "lab: the deaf device did not take up its deafness again" >&2
  exit 1
}

in_scanner() {
  ns scan unshare --mount --propagation private /bin/sh -c '
    mount --bind "$1/resolv.conf" /etc/resolv.conf &&
    mount --bind "$1/hosts" /etc/hosts &&
    mount --bind "$1/arp" /usr/sbin/arp || exit 1
    shift; exec "$@"' lab "$work" "$@"
}
