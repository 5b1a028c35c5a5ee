#!/usr/bin/env python3
"""Checks what `halvorix-agent collect` printed inside the simulation against a scenario.

    check_report.py SCENARIO_DIR OUTPUT_FILE STATE_DIR

- The output must be JSON indented by two spaces per level, ending with a line break.
- The volatile fields (collected_at, duration_ms, device.hostname, network) are checked for
  their form only and replaced by "<volatile>"; the rest must equal SCENARIO_DIR/expected.json,
  key order included.
- The fake tools' record (STATE_DIR/calls.log) must show every tool started with LC_ALL=C and
  LANG=C as the first entries of those names in its environment, no tool started with arguments
  the scenario has no answer for, no xprotect verb but version and status (fake/xprotect refuses
  the others and notes them in STATE_DIR/refused.log), and, when the scenario has a
  calls.expected file, the tools started in exactly that order (the application Info.plist
  conversions, whose order is free, left out).
- With a duration.max file (milliseconds), duration_ms may not exceed it (a generous bound that
  shows a hung tool did not hold up the report).
- At most 8 conversions may run at once; a scenario's plutil.min file asks for at least that
  many at some moment.
Exit status 0 when everything holds, 1 otherwise (with the differences on standard error).
"""
import difflib
import json
import os
import re
import sys

VOLATILE = "<volatile>"
RFC3339_SECONDS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def fail(problems, text):
    problems.append(text)


def mask_volatile(report, problems):
    if not isinstance(report, dict):
        fail(problems, "the report is not a JSON object")
        return report
    at = report.get("collected_at")
    if not isinstance(at, str) or not RFC3339_SECONDS.match(at):
        fail(problems, f"collected_at {at!r} is not a UTC time in whole seconds")
    else:
        report["collected_at"] = VOLATILE
    ms = report.get("duration_ms")
    if not isinstance(ms, int) or isinstance(ms, bool) or ms < 0:
        fail(problems, f"duration_ms {ms!r} is not a whole number of milliseconds")
    else:
        report["duration_ms"] = VOLATILE
    device = report.get("device")
    if isinstance(device, dict) and isinstance(device.get("hostname"), str):
        device["hostname"] = VOLATILE
    else:
        fail(problems, "device.hostname is missing")
    network = report.get("network")
    if not isinstance(network, list):
        fail(problems, f"network {network!r} is not a list")
    else:
        names = [i.get("name") for i in network]
        if names != sorted(names, key=lambda n: n.encode()):
            fail(problems, f"network interfaces are not sorted by name: {names}")
        report["network"] = VOLATILE
    return report


def check_output(scenario, output_file, problems):
    with open(output_file, encoding="utf-8") as f:
        text = f.read()
    try:
        report = json.loads(text)
    except ValueError as e:
        fail(problems, f"the output is not JSON: {e}\n--- output ---\n{text[:2000]}")
        return
    if text != json.dumps(report, indent=2, ensure_ascii=False) + "\n":
        fail(problems, "the output is not JSON indented by two spaces ending with a line break")
    limit_file = os.path.join(scenario, "duration.max")
    if os.path.exists(limit_file) and isinstance(report, dict):
        with open(limit_file) as f:
            limit = int(f.read().strip())
        ms = report.get("duration_ms")
        if isinstance(ms, int) and ms > limit:
            fail(problems, f"collection took {ms} ms, more than the {limit} ms this scenario allows")
    actual = json.dumps(mask_volatile(report, problems), indent=2, ensure_ascii=False) + "\n"
    with open(os.path.join(scenario, "expected.json"), encoding="utf-8") as f:
        expected = json.dumps(json.load(f), indent=2, ensure_ascii=False) + "\n"
    if actual != expected:
        diff = "".join(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                            "expected.json", "agent output"))
        fail(problems, "the report differs from expected.json:\n" + diff)


def is_app_conversion(args):
    path = args.removeprefix("-convert xml1 -o - ")
    return path.endswith(".app/Contents/Info.plist")


def check_calls(scenario, state, problems):
    calls = []
    log = os.path.join(state, "calls.log")
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            for line in f:
                tool, args, locale = line.rstrip("\n").split("\t")
                calls.append((tool, args))
                # A tool takes the first entry of a name (getenv): that one must be C.
                entries = locale.split()
                first = {}
                for entry in entries:
                    name, _, value = entry.partition("=")
                    first.setdefault(name, value)
                if first.get("LC_ALL") != "C" or first.get("LANG") != "C":
                    fail(problems, f"{tool} {args} was started with the locale entries {entries}")
    unanswered = os.path.join(state, "unanswered.log")
    if os.path.exists(unanswered):
        with open(unanswered, encoding="utf-8") as f:
            fail(problems, "tools were started with arguments the scenario has no answer for:\n" + f.read())
    refused = os.path.join(state, "refused.log")
    if os.path.exists(refused):
        with open(refused, encoding="utf-8") as f:
            fail(problems, "tools were started with verbs that reach the network or change the Mac:\n" + f.read())
    expected_file = os.path.join(scenario, "calls.expected")
    if os.path.exists(expected_file):
        with open(expected_file, encoding="utf-8") as f:
            expected = [tuple((l.rstrip("\n") + "\t").split("\t")[:2]) for l in f if l.strip() and not l.startswith("#")]
        seen = [c for c in calls if not (c[0] == "plutil" and is_app_conversion(c[1]))]
        if seen != expected:
            fmt = lambda cs: "".join(f"{t}\t{a}\n" for t, a in cs)
            diff = "".join(difflib.unified_diff(fmt(expected).splitlines(True), fmt(seen).splitlines(True),
                                                "calls.expected", "tools started"))
            fail(problems, "the tools were not started as expected:\n" + diff)

    peak = 0
    peak_file = os.path.join(state, "plutil.max")
    if os.path.exists(peak_file):
        with open(peak_file) as f:
            peak = int(f.read().strip() or 0)
    if peak > 8:
        fail(problems, f"{peak} conversions ran at once (at most 8 allowed)")
    min_file = os.path.join(scenario, "plutil.min")
    if os.path.exists(min_file):
        with open(min_file) as f:
            least = int(f.read().strip())
        if peak < least:
            fail(problems, f"at most {peak} conversions ran at once, expected at least {least} at some moment")
    return peak


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    scenario, output_file, state = sys.argv[1:]
    problems = []
    check_output(scenario, output_file, problems)
    peak = check_calls(scenario, state, problems)
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print(f"report as expected; at most {peak} conversions at once")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
