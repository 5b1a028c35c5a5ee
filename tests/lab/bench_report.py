#!/usr/bin/env python3
"""Prints bench_scan.sh's comparison from the files it left in WORK.

  bench_report.py WORK HELD SCANNER RUN...

HELD: the addresses some lab node holds, separated by spaces; SCANNER: the scanner's own one.
RUN: NAME:RESULT.json:PER_SECOND:WORKERS:DIAL_MS for each run of the engine (the first is the
agent's own). nmap's and arp-scan's outputs are WORK/nmap.txt and WORK/arp-scan.txt; every
run's start, end and exit status are in WORK/NAME.time.
"""
import datetime
import ipaddress
import json
import re
import sys

NAME_TIMEOUT = 1.5  # the engine's default limit of one name query, in seconds
FIRST_PASS, SECOND_PASS = 8, 16  # ports per planned address, and per live address


def wall(work, name):
    start, end, status = open(f"{work}/{name}.time").read().split()
    return float(end) - float(start), int(status)


def addresses_in(text, pattern):
    return {m.group(1) for m in re.finditer(pattern, text, re.M)}


def parse_time(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


def short(addrs):
    ordered = sorted(addrs, key=ipaddress.IPv4Address)
    return " ".join(a.rsplit(".", 1)[1] for a in ordered) or "-"


def main():
    work, held, scanner = sys.argv[1], set(sys.argv[2].split()), sys.argv[3]
    runs = [r.split(":") for r in sys.argv[4:]]
    results, found, times = {}, {}, {}
    for name, path, *_ in runs:
        times[name] = wall(work, name)
        try:
            results[name] = json.load(open(path))
        except (OSError, ValueError) as e:
            print(f"{name}: no result ({e}); exit status {times[name][1]}")
            print(open(f"{work}/{name}.err").read())
            return 1
        found[name] = {d["ip"] for d in results[name]["devices"]}
    for tool, pattern in (("nmap", r"^Host: (\S+) .*Status: Up"), ("arp-scan", r"^(\d+\.\d+\.\d+\.\d+)\s")):
        times[tool] = wall(work, tool)
        found[tool] = addresses_in(open(f"{work}/{tool}.txt").read(), pattern)

    net = ipaddress.IPv4Network(f"{scanner}/24", strict=False)
    print(f"The lab's {net}: {len(held)} addresses held (last octets {short(held)}; "
          f".{scanner.rsplit('.', 1)[1]} is the scanner)")
    print(f"{'run':<14}{'wall s':>8}{'found':>7}{'false+':>8}  devices (last octet)")
    for name in [r[0] for r in runs] + ["nmap", "arp-scan"]:
        false = found[name] - held
        status = times[name][1]
        note = f"  exit {status}" if status else ""
        print(f"{name:<14}{times[name][0]:>8.2f}{len(found[name]):>7}{len(false):>8}  {short(found[name])}{note}")
        if false:
            print(f"  false positives: {short(false)}")

    # The better tool is the one that found more held addresses; the scanner's own address counts
    # for neither, since arp-scan never reports the machine it runs on.
    def score(tool):
        return len((found[tool] & held) - {scanner})

    better = max(("nmap", "arp-scan"), key=score)
    print(f"\nBetter of the two tools: {better} ({score(better)} held addresses besides the scanner's own)")
    failed = False
    for name, _, per_second, workers, dial_ms in runs:
        per_second, workers, dial = int(per_second), int(workers), int(dial_ms) / 1000
        missed = (found[better] - {scanner}) - found[name]
        beyond = found[name] - found[better]
        false = found[name] - held
        failed |= bool(missed or false)
        print(f"\n{name} (Workers {workers}, {per_second} attempts/s, {dial_ms} ms per attempt):")
        print(f"  missed against {better}: {short(missed) if missed else 'none'}; "
              f"found beyond it: {short(beyond) if beyond else 'none'}; false positives: {short(false) if false else 'none'}")
        result = results[name]
        addresses = sum(s["addresses"] for s in result["subnets"])
        devices = result["devices"]
        live = [d for d in devices if {"arp", "tcp"} & set(d["seen_by"])]
        attempts = addresses * FIRST_PASS + len(live) * SECOND_PASS
        period = (10**9 // per_second) / 1e9
        floor = attempts * period
        engine = (parse_time(result["finished_at"]) - parse_time(result["started_at"])).total_seconds()
        ratio = times[name][0] / floor
        print(f"  pacing floor: {addresses} addresses x {FIRST_PASS} + {len(live)} live x {SECOND_PASS} = "
              f"{attempts} attempts at {per_second}/s = {floor:.2f} s")
        print(f"  time: {times[name][0]:.2f} s wall ({engine:.2f} s inside the engine) = {ratio:.2f} x the floor "
              f"(goal: at most 1.05){'' if ratio <= 1.05 else '  NOT MET'}")
        # Attempts that get no answer hold their worker for the whole limit; with too few workers
        # they, not the clock, set the pace.
        tcp = sum(1 for d in devices if "tcp" in d["seen_by"])
        silent = (addresses - tcp) * FIRST_PASS + sum(1 for d in live if "tcp" not in d["seen_by"]) * SECOND_PASS
        print(f"  worker bound: {silent} attempts without an answer x {dial:.1f} s / {workers} workers = "
              f"{silent * dial / workers:.2f} s (when each waits out its limit)")
        print(f"  order bound: floor + the last attempts of both sweeps ({dial:.1f} s each) + one name query "
              f"({NAME_TIMEOUT} s) = {floor + 2 * dial + NAME_TIMEOUT:.2f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
