#!/usr/bin/env python3
"""Runs one command and prints its wall seconds, CPU seconds (user + system) and peak resident
kilobytes, measured around the child alone: the clock starts just before the spawn and stops when
wait4 returns, so this script's own start-up is on neither side of a comparison. The peak memory
comes from /usr/bin/time run in between (a child forked from this script would count the script's
own pages until its exec); its few hundred microseconds fall on both sides alike.
Usage: timed.py OUTPUT-FILE|- COMMAND [ARGS...]   (the command's standard output goes to OUTPUT-FILE)."""
import os
import sys
import tempfile
import time


def main():
    out, argv = sys.argv[1], sys.argv[2:]
    fd = os.open(os.devnull if out == "-" else out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    with tempfile.NamedTemporaryFile("r") as mem:
        command = ["/usr/bin/time", "-f", "%M", "-o", mem.name, *argv]
        began = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - began
        peak = mem.read().split()[-1] if os.path.getsize(mem.name) else "0"
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        print(f"timed.py: {argv[0]} exited with {code}", file=sys.stderr)
        sys.exit(1)
    print(f"{wall:.6f} {usage.ru_utime + usage.ru_stime:.6f} {peak}")


main()
