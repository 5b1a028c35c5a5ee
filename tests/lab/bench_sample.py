#!/usr/bin/env python3
"""Follows one process of the benchmark and prints its peak thread count and resident memory.

  bench_sample.py ROOT_PID NAME

Waits for the descendant of ROOT_PID whose command name is NAME, then reads its
/proc/PID/status every 2 ms until it ends: prints "threads N rss_kib M" (the most threads seen
at once, and the kernel's own high-water mark of resident memory, VmHWM).
"""
import os
import sys
import time


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def find(root, name):
    todo = [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name[:15]:
                    return pid
        except OSError:
            pass
        todo.extend(children(pid))
    return None


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["Threads"][0]), int(fields.get("VmHWM", ["0"])[0])


def main():
    root, name = int(sys.argv[1]), sys.argv[2]
    pid = None
    while pid is None:
        if not os.path.exists(f"/proc/{root}"):
            print("threads 0 rss_kib 0")
            return
        pid = find(root, name)
        time.sleep(0.001)
    threads = rss = 0
    while True:
        try:
            t, r = status(pid)
        except (OSError, KeyError, ValueError):
            break
        threads, rss = max(threads, t), max(rss, r)
        time.sleep(0.002)
    print(f"threads {threads} rss_kib {rss}")


if __name__ == "__main__":
    main()
