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
                                          each one takes a third of a second on a busy machine
       tree_cpu.py --samples MS PID...    every MS milliseconds prints "FROM TO SECONDS": the wall
                                          clock in milliseconds when the reading began and when it
                                          ended, and the CPU seconds so far of every thread seen in
                                          the tree since the first reading, a thread that has ended
                                          counting as at its last reading (to the nanosecond, missing
                                          only what it ran after that); ends with the first PID"""
import os
import re
import sys
import time


def tree(roots):
    """The processes of the trees under `roots`, each with the fields of its stat after its name."""
    fields = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                fields[p] = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            except OSError:
                continue

    def under(p):
        while p and p != "0":
            if p in roots:
                return True
            p = fields[p][1] if p in fields else None
        return False

    return {p: f for p, f in fields.items() if under(p)}


def tree_cpu(roots):
    # After the name: state, ppid, ..., utime and stime (the 12th and 13th), then cutime and cstime.
    reaped = {p: (int(f[11]) + int(f[12]), int(f[13]) + int(f[14])) for p, f in tree(roots).items()}
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p, (own, children) in reaped.items():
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


def samples(interval_ms, roots):
    seen = {}  # (pid, tid): nanoseconds at its last reading
    pids = list(tree(set(roots)))
    n = 0
    while os.path.exists(f"/proc/{roots[0]}"):
        if n % 50 == 0:  # processes come and go seldom; threads are read every time
            pids = list(tree(set(roots)))
        n += 1
        begun = time.time() * 1000
        for p in pids:
            try:
                tasks = os.listdir(f"/proc/{p}/task")
            except OSError:
                continue
            for t in tasks:
                try:
                    seen[(p, t)] = int(open(f"/proc/{p}/task/{t}/schedstat").read().split()[0])
                except (OSError, ValueError, IndexError):
                    pass
        ended = time.time() * 1000
        print(f"{begun:.3f} {ended:.3f} {sum(seen.values()) / 1e9:.6f}", flush=True)
        time.sleep(max(interval_ms / 1000 - (ended - begun) / 1000, 0.0005))


if __name__ == "__main__":
    if sys.argv[1] == "--marks":
        follow(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "--samples":
        samples(float(sys.argv[2]), sys.argv[3:])
    else:
        print(f"{tree_cpu(set(sys.argv[1:])):.6f}")
