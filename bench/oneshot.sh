#!/usr/bin/env bash
# One-shot call time: `zel-ii --invoke` of a cheap command against `sqlite3 :memory: 'select 1'`,
# interleaved in one run; prints the min and median of the per-pair ratio of wall and of CPU time,
# and the same for a call with 1 MB of arguments on standard input. Both sides run pinned to the
# same cores (CORES, a taskset list; by default the first core this script may use), and each pair
# takes its two runs in alternating order. Usage: bench/oneshot.sh [PROGRAM] [RUNS] [CORES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-${ZEL_BIN:-$root/build/zel-ii}}"
bin="$(realpath "$bin")"
runs="${2:-15}"
[ "$runs" -ge 5 ] || runs=5
cores="${3:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}"
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (Debian package sqlite3)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" APPDATA="$work/home" XDG_DATA_HOME="$work/home/share"
cd "$work"
python3 -c 'import json; print(json.dumps({"key": "bench", "value": "w" * (1 << 20)}))' > "$work/big.json"

echo "bench: pinned to cores $cores; $(uptime)"
# One warm-up of each, so the first program run does not pay for a cold page cache alone.
taskset -c "$cores" "$bin" --invoke take_pending_zel_open_paths > /dev/null 2>&1
taskset -c "$cores" sqlite3 :memory: 'select 1' > /dev/null

# Each run is timed around the child alone (spawned directly, its wall time to wait4 and its CPU
# from wait4's usage), so no helper process's start falls inside either side of a pair.
taskset -c "$cores" python3 - "$bin" "$runs" "$work/big.json" <<'PY'
import os, statistics, sys, time

program, runs, big = sys.argv[1], int(sys.argv[2]), sys.argv[3]
reference = ["sqlite3", ":memory:", "select 1"]


def run(argv, stdin="/dev/null"):
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    began = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - began
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {argv[0]} exited with {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


cases = [("one-shot call", [program, "--invoke", "take_pending_zel_open_paths"], "/dev/null", "target <= 3"),
         ("one-shot call with 1 MB on standard input", [program, "--invoke", "save_setting", "-"], big,
          "the call's cost: it parses and stores a megabyte, the reference does not")]
pairs = {name: [] for name, *_ in cases}
for i in range(runs):  # the cases interleaved too; within a pair the order alternates
    for name, argv, stdin, _ in cases:
        if i % 2 == 0:
            mine = run(argv, stdin)
            theirs = run(reference)
        else:
            theirs = run(reference)
            mine = run(argv, stdin)
        pairs[name].append((mine, theirs))
for name, _, _, note in cases:
    got = pairs[name]
    wall = sorted(p[0] / r[0] for p, r in got)
    cpu = sorted(p[1] / max(r[1], 1e-6) for p, r in got)
    ms = lambda xs: 1000 * statistics.median(xs)
    print(f"{name}: wall ratio min {wall[0]:.2f} median {statistics.median(wall):.2f}, "
          f"CPU ratio min {cpu[0]:.2f} median {statistics.median(cpu):.2f} over {len(got)} pairs "
          f"(medians: program {ms([p[0] for p, _ in got]):.2f} ms wall, {ms([p[1] for p, _ in got]):.2f} ms CPU; "
          f"sqlite3 {ms([r[0] for _, r in got]):.2f} ms wall, {ms([r[1] for _, r in got]):.2f} ms CPU; {note})")
PY
