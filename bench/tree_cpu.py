#!/usr/bin/env python3
"""CPU seconds so far of the processes given and all their descendants, to the nanosecond (every
thread's run time from schedstat; the tick counts of /proc/PID/stat move in 10 ms steps). A process
that has ended takes its time with it, so read around work whose processes live throughout (a window
and its web processes).
Usage: tree_cpu.py PID...                 prints the seconds
       tree_cpu.py --marks LOG PID...     follows LOG (a window's output) and, at each line holding
                                          "smoke-mark cpu-NAME", prints "NAME SECONDS" at once; ends
                                          when the first PID has ended"""
import os
import re
import sys
import time


def tree_cpu(roots):
    parent = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                parent[p] = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[1]
            except OSError:
                pass

    def under(p):
        while p and p != "0":
            if p in roots:
                return True
            p = parent.get(p)
        return False

    total = 0
    for p in parent:
        if under(p):
            try:
                for t in os.listdir(f"/proc/{p}/task"):
                    total += int(open(f"/proc/{p}/task/{t}/schedstat").read().split()[0])
            except OSError:
                pass
    return total / 1e9


def follow(log, roots):
    mark = re.compile(r"smoke-mark cpu-(\S+)")
    while not os.path.exists(log):
        time.sleep(0.005)
    with open(log) as f:
        line = ""
        while os.path.exists(f"/proc/{roots[0]}"):
            got = f.readline()
            if not got:
                time.sleep(0.002)
                continue
            line += got
            if not line.endswith("\n"):
                continue
            m = mark.search(line)
            line = ""
            if m:
                print(f"{m.group(1)} {tree_cpu(set(roots)):.6f}", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "--marks":
        follow(sys.argv[2], sys.argv[3:])
    else:
        print(f"{tree_cpu(set(sys.argv[1:])):.6f}")
