#!/usr/bin/env python3
"""Compares the live devices of a scan result with what nmap -sn and arp-scan found on the same
link; the scan must hold exactly the devices of the better of the two (the one that found more).
arp-scan never reports the machine it runs on, so the scanner's own address counts for neither.

  compare_tools.py RESULT.json NMAP.txt ARP-SCAN.txt SCANNER_ADDRESS
"""
import json
import re
import sys


def addresses(path, pattern):
    return {m.group(1) for m in re.finditer(pattern, open(path).read(), re.M)}


def main():
    result, nmap_out, arp_scan_out, scanner = sys.argv[1:5]
    ours = {d["ip"] for d in json.load(open(result))["devices"]} - {scanner}
    found = {"nmap": addresses(nmap_out, r"^Host: (\S+) .*Status: Up") - {scanner},
             "arp-scan": addresses(arp_scan_out, r"^(\d+\.\d+\.\d+\.\d+)\s") - {scanner}}
    better = max(found, key=lambda tool: len(found[tool]))
    for tool, got in found.items():
        print(f"lab: {tool} found {len(got)} besides the scanner: {' '.join(sorted(got))}")
    if ours != found[better]:
        print(f"lab: the scan differs from {better}: it missed {sorted(found[better] - ours)}, "
              f"and found besides {sorted(ours - found[better])}")
        return 1
    print(f"lab: the scan found the same {len(ours)} devices as {better}, the better of the two")
    return 0


if __name__ == "__main__":
    sys.exit(main())
