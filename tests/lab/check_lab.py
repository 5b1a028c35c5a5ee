#!/usr/bin/env python3
"""Compares the lab's scan result with the devices the lab holds; prints every difference.

  check_lab.py RESULT.json [LABEL [TRIGGER]]   (an empty LABEL: the subnet has none)
"""
import json
import sys

NET = "192.168.77.0/24"


def dev(last, mac, ports, seen, **names):
    d = {"ip": f"192.168.77.{last}", "subnet": NET, "mac": mac}
    d.update({k: v for k, v in names.items() if k != "self"})
    d["open_ports"] = ports
    d["seen_by"] = seen
    if names.get("self"):
        d["self"] = True
    return d


EXPECTED_DEVICES = [
    dev(2, "02:42:c0:a8:4d:02", [], ["arp", "tcp"]),
    dev(10, "02:42:c0:a8:4d:0a", [], ["self", "tcp"], self=True),
    dev(11, "02:42:c0:a8:4d:0b", [22, 80, 8080], ["arp", "tcp"], dns_name="web.lab.test"),
    dev(12, "02:42:c0:a8:4d:0c", [], ["arp", "tcp"]),
    dev(13, "02:42:c0:a8:4d:0d", [], ["arp"]),
    dev(14, "02:42:c0:a8:4d:0e", [445], ["arp", "netbios", "tcp"], dns_name="nb.lab.test",
        netbios_name="LABPC", netbios_domain="LABGROUP"),
    dev(15, "02:42:c0:a8:4d:0f", [9100], ["arp", "mdns", "tcp"], mdns_name="printer.local"),
    # its ARP answers come 500 ms late
    dev(17, "02:42:c0:a8:4d:11", [22], ["arp", "tcp"]),
    # it ignores the first ARP request for it
    dev(18, "02:42:c0:a8:4d:12", [62078], ["arp", "tcp"]),
]


LABEL = sys.argv[2] if len(sys.argv) > 2 else "Lab"
TRIGGER = sys.argv[3] if len(sys.argv) > 3 else "manual"


def main():
    with open(sys.argv[1]) as f:
        result = json.load(f)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}:\n  got  {json.dumps(got)}\n  want {json.dumps(want)}")

    expect("schema", result.get("schema"), "halvorix.agent.network-scan/v1")
    expect("scanner", result.get("scanner"), {"hostname": result.get("scanner", {}).get("hostname"),
                                             "ipv4": ["192.168.77.10"]})
    subnet = {"cidr": NET, "label": LABEL, "addresses": 254, "found": len(EXPECTED_DEVICES), "local": True}
    if not LABEL:
        del subnet["label"]
    expect("subnets", result.get("subnets"), [subnet])
    expect("trigger", result.get("trigger"), TRIGGER)
    expect("problems", result.get("problems"), [])
    got = {d["ip"]: d for d in result.get("devices", [])}
    want = {d["ip"]: d for d in EXPECTED_DEVICES}
    expect("device addresses in order", [d["ip"] for d in result.get("devices", [])], list(want))
    for ip, d in want.items():
        if ip in got:
            expect(ip, got[ip], d)
    if problems:
        print("lab: the scan differs from the lab:\n" + "\n".join(problems))
        print(json.dumps(result, indent=2))
        return 1
    print(f"lab: all {len(want)} devices found as expected, nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main())
