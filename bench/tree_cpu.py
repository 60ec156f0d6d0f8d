#!/usr/bin/env python3
"""CPU seconds so far of the processes given and all their descendants, to the nanosecond (every
thread's run time from schedstat; the tick counts of /proc/PID/stat move in 10 ms steps). What has
ended counts through those tick counts, to 10 ms, instead of being lost: a thread that has ended
through its process's times beyond its living threads', a descendant that has ended and been waited
for through its parent's children's times (a window's media threads end when the page that played
ends, its helper processes come and go). The tick counts make a reading move by up to about 10 ms a
process either way, so a quiet span of a few hundred milliseconds can read a few milliseconds below
zero.
Usage: tree_cpu.py PID...                 prints the seconds
       tree_cpu.py --marks LOG PID...     follows LOG (a window's output; "-" reads it from standard
                                          input) and, at each line holding "smoke-mark cpu-NAME",
                                          prints "NAME SECONDS" at once; ends when the first PID has
                                          ended (or the input does). One process for all the readings:
                                          a reading then takes milliseconds, where starting Python for
                                          each one takes a third of a second on a busy machine"""
import os
import re
import sys
import time


def tree_cpu(roots):
    parent = {}
    reaped = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            # After the name: state, ppid, ..., utime and stime (the 12th and 13th), then cutime and cstime.
            parent[p] = fields[1]
            reaped[p] = (int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]))

    def under(p):
        while p and p != "0":
            if p in roots:
                return True
            p = parent.get(p)
        return False

    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in parent:
        if under(p):
            own, children = reaped[p]
            living = 0
            try:
                for t in os.listdir(f"/proc/{p}/task"):
                    total += int(open(f"/proc/{p}/task/{t}/schedstat").read().split()[0])
                    f = open(f"/proc/{p}/task/{t}/stat").read().rsplit(")", 1)[1].split()
                    living += int(f[11]) + int(f[12])
            except OSError:
                pass
            total += (max(own - living, 0) + children) * 1e9 / tick
    return total / 1e9


def follow(log, roots):
    mark = re.compile(r"smoke-mark cpu-(\S+)")
    if log == "-":
        for line in sys.stdin:
            m = mark.search(line)
            if m:
                print(f"{m.group(1)} {tree_cpu(set(roots)):.6f}", flush=True)
        return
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
