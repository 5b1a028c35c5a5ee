#!/usr/bin/env python3
"""Prints bench_scan.sh's comparison from the files it left in WORK.

  bench_report.py WORK NET HELD SCANNER RUN...

NET: the scanned prefix; HELD: the addresses some lab node holds, separated by spaces; SCANNER:
the scanner's own one. RUN: the name of each agent run (the first is the one measured against
the goals). For each there are WORK/RUN.json, WORK/RUN.time (start, end, exit status),
WORK/RUN.packets (the capture as tcpdump text) and WORK/RUN.sample (threads and memory); nmap's
and arp-scan's outputs are WORK/nmap.txt and WORK/arp-scan.txt.
"""
import ipaddress
import json
import re
import sys

DIAL_LIMIT = 0.8  # the engine's limit of one connection attempt, in seconds
GOALS = {"ratio": 1.5, "per_second": 300, "in_flight": 64}

PACKET = re.compile(r"^(\d+\.\d+) .*?IP (\d+\.\d+\.\d+\.\d+)\.(\d+) > (\d+\.\d+\.\d+\.\d+)\.(\d+): Flags \[([^\]]*)\]")
ARP_REQUEST = re.compile(r"^(\d+\.\d+) .*?ARP, Request who-has (\d+\.\d+\.\d+\.\d+) tell (\d+\.\d+\.\d+\.\d+)")


def wall(work, name):
    start, end, status = open(f"{work}/{name}.time").read().split()
    return float(end) - float(start), int(status)


def addresses_in(text, pattern):
    return {m.group(1) for m in re.finditer(pattern, text, re.M)}


def short(addrs):
    ordered = sorted(addrs, key=ipaddress.IPv4Address)
    return " ".join(a.split(".", 2)[2] for a in ordered) or "-"


def attempts(path, scanner):
    """The scanner's connection attempts in a capture: (start, end, destination) each, where the
    end is the first answer (SYN-ACK or reset) or the engine's limit."""
    syns, answers = {}, {}
    for line in open(path):
        m = PACKET.match(line)
        if not m:
            continue
        t, src, sport, dst, dport, flags = float(m[1]), m[2], m[3], m[4], m[5], m[6]
        if src == scanner and flags == "S":
            # A packet on lo shows up once each way; the first sighting is the send.
            syns.setdefault((src, sport, dst, dport), t)
        elif dst == scanner and ("S" in flags or "R" in flags):
            answers.setdefault((dst, dport, src, sport), t)
    out = []
    for key, start in syns.items():
        end = min(answers.get(key, start + DIAL_LIMIT), start + DIAL_LIMIT)
        out.append((start, max(end, start), key[2]))
    return sorted(out)


def arp_requests(path, scanner):
    """The times of the ARP requests the scanner's kernel sent (one for each knock when it asks once)."""
    out = []
    for line in open(path):
        m = ARP_REQUEST.match(line)
        if m and m[3] == scanner:
            out.append(float(m[1]))
    return sorted(out)


def most_in_any_second(starts):
    most, first = 0, 0
    for last in range(len(starts)):
        while starts[last] - starts[first] >= 1.0:
            first += 1
        most = max(most, last - first + 1)
    return most


def most_in_flight(spans):
    events = sorted([(s, 1) for s, _, _ in spans] + [(e, -1) for _, e, _ in spans], key=lambda x: (x[0], x[1]))
    now = most = 0
    for _, step in events:
        now += step
        most = max(most, now)
    return most


def main():
    work, net, held, scanner = sys.argv[1], ipaddress.IPv4Network(sys.argv[2]), set(sys.argv[3].split()), sys.argv[4]
    runs = sys.argv[5:]
    found, times, results = {}, {}, {}
    for name in runs:
        times[name] = wall(work, name)
        try:
            results[name] = json.load(open(f"{work}/{name}.json"))
        except (OSError, ValueError) as e:
            print(f"{name}: no result ({e}); exit status {times[name][1]}")
            print(open(f"{work}/{name}.err").read())
            return 1
        found[name] = {d["ip"] for d in results[name]["devices"]}
    for tool, pattern in (("nmap", r"^Host: (\S+) .*Status: Up"), ("arp-scan", r"^(\d+\.\d+\.\d+\.\d+)\s")):
        times[tool] = wall(work, tool)
        found[tool] = addresses_in(open(f"{work}/{tool}.txt").read(), pattern)

    print(f"The lab's {net} ({net.num_addresses - 2} addresses): {len(held)} held "
          f"({short(held)}; {short({scanner})} is the scanner)")
    print(f"{'run':<10}{'wall s':>8}{'found':>7}{'false+':>8}  devices (last two octets)")
    for name in runs + ["nmap", "arp-scan"]:
        false = found[name] - held
        note = f"  exit {times[name][1]}" if times[name][1] else ""
        print(f"{name:<10}{times[name][0]:>8.2f}{len(found[name]):>7}{len(false):>8}  {short(found[name])}{note}")

    # The better tool is the one that found more held addresses; the scanner's own address counts
    # for neither, since arp-scan never reports the machine it runs on.
    def score(tool):
        return len((found[tool] & held) - {scanner})

    better = max(("nmap", "arp-scan"), key=score)
    print(f"\nBetter of the two tools: {better} ({score(better)} held addresses besides the scanner's own)")
    failed = False
    for name in runs:
        missed = (found[better] - {scanner}) - found[name]
        false = found[name] - held
        spans = attempts(f"{work}/{name}.packets", scanner)
        outside = {d for _, _, d in spans if ipaddress.IPv4Address(d) not in net}
        per_second = most_in_any_second([s for s, _, _ in spans])
        requests = arp_requests(f"{work}/{name}.packets", scanner)
        sends_per_second = most_in_any_second(sorted([s for s, _, _ in spans] + requests))
        in_flight = most_in_flight(spans)
        ratio = times[name][0] / times["nmap"][0]
        sample = dict(zip(*[iter(open(f"{work}/{name}.sample").read().split())] * 2))
        print(f"\n{name}:")
        print(f"  wall time {times[name][0]:.2f} s = {ratio:.2f} x nmap's {times['nmap'][0]:.2f} s "
              f"(arp-scan {times['arp-scan'][0]:.2f} s)")
        print(f"  missed against {better}: {short(missed) if missed else 'none'}; "
              f"false positives: {short(false) if false else 'none'}")
        print(f"  captured connection attempts: {len(spans)} to {len({d for _, _, d in spans})} addresses "
              f"({len(outside)} outside the plan); at most {per_second} in any second, at most {in_flight} in flight")
        print(f"  ARP requests from the scanner: {len(requests)}; with the attempts at most {sends_per_second} "
              f"in any second")
        print(f"  peak threads {sample.get('threads', '?')}, peak resident memory "
              f"{int(sample.get('rss_kib', 0)) / 1024:.1f} MiB")
        if name == runs[0]:
            checks = [("ratio to nmap", ratio <= GOALS["ratio"], f"{ratio:.2f} <= {GOALS['ratio']}"),
                      ("devices", not missed, "same live devices as " + better),
                      ("false positives", not false, "none"),
                      ("attempts a second", per_second <= GOALS["per_second"], f"{per_second} <= {GOALS['per_second']}"),
                      ("in flight", in_flight <= GOALS["in_flight"], f"{in_flight} <= {GOALS['in_flight']}"),
                      ("plan only", not outside, "no attempt outside the plan")]
            for what, ok, text in checks:
                print(f"  goal {what}: {text}: {'met' if ok else 'NOT MET'}")
                failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
