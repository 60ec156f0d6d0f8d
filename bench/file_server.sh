#!/usr/bin/env bash
# Loopback file server against nginx serving the same files, interleaved in one run: throughput of
# one 200 MB file, small requests per second with keep-alive, and playback of a recording outside
# the data folder that one of 1,000 transcripts names (time per request, 64 KB random ranges).
# Needs the program build (build/zel-ii) and installs nginx-light and wrk when missing.
# ZEL_BENCH_TRANSCRIPTS (1000) and ZEL_BENCH_WORDS_BYTES (1800000, the words of one row) size the
# library; ZEL_BENCH_RUNS (5) sets the rounds.
# On 8 cores or more both servers run on the first four and wrk (4 threads) on the next four, so
# the load generator takes no server's core; ZEL_BENCH_SERVER_CORES and ZEL_BENCH_CLIENT_CORES
# (taskset lists) move them, and nginx runs one worker per server core as the file server sizes
# its threads from the cores it may use, wrk one thread per client core; ZEL_BENCH_PIN=0 leaves
# placement to the system. Beside
# requests a second, the servers' own CPU time per request (user and system, from /proc) is
# reported: it is much less moved by other work on a shared machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZEL_BIN:-$root/build/zel-ii}"
transcripts="${ZEL_BENCH_TRANSCRIPTS:-1000}"
words_bytes="${ZEL_BENCH_WORDS_BYTES:-1800000}"
runs="${ZEL_BENCH_RUNS:-5}"
for p in nginx-light wrk sqlite3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    apt-get install -y -q -o DPkg::Lock::Timeout=600 "$p" >/dev/null
done

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

data="$work/appdata/ZelII/bench"
outside="$work/recordings"
mkdir -p "$data" "$outside" "$work/nginx"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$data/large.mp3"
head -c 4096 /dev/urandom > "$data/small.mp3"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$outside/hearing.mp3"

# The library: the schema as the program makes it, then rows whose words come before the paths.
APPDATA="$work/appdata" HOME="$work" "$bin" --invoke get_all_transcripts '{}' > /dev/null
db="$work/appdata/ZelII/zel.db"
sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $transcripts)
INSERT INTO simple_transcripts (id, filename, created_at, raw_json, source_file_path)
SELECT 't' || i, 'hearing ' || i, '2026-01-01T00:00:00Z', hex(zeroblob($words_bytes / 2)),
       CASE WHEN i = $transcripts THEN '$outside/hearing.mp3' ELSE '$outside/other-' || i || '.mp3' END
FROM n;
SQL

server_on=()
client_on=()
server_cores="${ZEL_BENCH_SERVER_CORES:-0-3}"
client_cores="${ZEL_BENCH_CLIENT_CORES:-4-7}"
cores_in() { taskset -c "$1" nproc; }
workers=4
wrk_threads=4
if [ "${ZEL_BENCH_PIN:-1}" != 0 ] && [ "$(nproc --all)" -ge 8 ]; then
  server_on=(taskset -c "$server_cores")
  client_on=(taskset -c "$client_cores")
  workers="$(cores_in "$server_cores")"
  wrk_threads="$(cores_in "$client_cores")"
  echo "bench: servers on cores $server_cores ($workers threads / workers each), wrk -t$wrk_threads on cores" \
    "$client_cores (of $(nproc --all)); load $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "bench: servers and wrk unpinned on $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
zport="$(free_port)"
nport="$(free_port)"

# The program's file server, reached through its browser host for the per-run token.
APPDATA="$work/appdata" HOME="$work" ZEL_FILE_SERVER_PORT="$zport" "${server_on[@]}" "$bin" --serve > "$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/serve.out")"
token="$(curl -s "$url" | grep -o 'token:"[0-9a-f]*"' | head -n 1 | cut -d'"' -f2)"
[ -n "$token" ] || { echo "bench: no file-server token" >&2; exit 1; }
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
zfile() { echo "http://127.0.0.1:$zport/files?path=$(enc "$1")&token=$token"; }
zlarge="$(zfile "$data/large.mp3")"
zsmall="$(zfile "$data/small.mp3")"
zhearing="$(zfile "$outside/hearing.mp3")"

cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$nport; root $work; }
}
CONF
"${server_on[@]}" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
pids+=($!)
sleep 0.5
nfile() { echo "http://127.0.0.1:$nport/${1#"$work"/}"; }
nlarge="$(nfile "$data/large.mp3")"
nsmall="$(nfile "$data/small.mp3")"
nhearing="$(nfile "$outside/hearing.mp3")"
for u in "$nsmall" "$zsmall" "$nhearing" "$zhearing"; do
  code="$(curl -s -o /dev/null -w '%{http_code}' "$u")"
  [ "$code" = 200 ] || { echo "bench: $u answered $code" >&2; exit 1; }
done

cat > "$work/ranges.lua" <<'LUA'
-- 64 KB ranges at random places of the 64 MB recording.
math.randomseed(os.time())
request = function()
  local first = math.random(0, 64 * 1024 * 1024 - 65536)
  wrk.headers["Range"] = "bytes=" .. first .. "-" .. (first + 65535)
  return wrk.format("GET", nil)
end
LUA

best_speed() {
  local best=0 s
  for _ in 1 2 3; do
    s="$(curl -s -o /dev/null -w '%{speed_download}' "$1")"
    best="$(python3 -c "print(max($best, $s))")"
  done
  echo "$best"
}
# CPU ticks (user, system) of a process's threads and, for nginx, its workers'.
ticks() {
  local u=0 s=0 f
  for f in /proc/"$1"/task/*/stat $(for c in $(pgrep -P "$1"); do echo /proc/"$c"/task/*/stat; done); do
    read -r a b < <(awk '{print $14, $15}' "$f" 2>/dev/null || echo "0 0")
    u=$((u + a)) s=$((s + b))
  done
  echo "$u $s"
}
# Requests a second, then the server's user and system microseconds per request.
rps() {
  local pid="$1" before after out n
  shift
  before="$(ticks "$pid")"
  out="$("${client_on[@]}" wrk -t"$wrk_threads" -c64 -d4s "$@")"
  after="$(ticks "$pid")"
  n="$(awk '/requests in/ {print $1}' <<<"$out")"
  python3 - "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$n" "$(getconf CLK_TCK)" $before $after <<'PY'
import sys
rate, n, hz, u0, s0, u1, s1 = map(float, sys.argv[1:])
print(rate, (u1 - u0) * 1e6 / hz / max(n, 1), (s1 - s0) * 1e6 / hz / max(n, 1))
PY
}
# Median seconds of one whole request on a fresh connection, over 20 requests.
per_request() {
  for _ in $(seq 20); do curl -s -o /dev/null -r 0-65535 -w '%{time_total}\n' "$1"; done |
    sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

results="$work/results"
cpu="$work/cpu"
: > "$results"
: > "$cpu"
for r in $(seq "$runs"); do
  echo "throughput $(best_speed "$zlarge") $(best_speed "$nlarge")" >> "$results"
  read -r zr zu zs < <(rps "${pids[0]}" "$zsmall")
  read -r nr nu ns < <(rps "${pids[1]}" "$nsmall")
  echo "small $zr $nr" >> "$results"
  echo "small_cpu $zu $zs $nu $ns" >> "$cpu"
  echo "request $(per_request "$zhearing") $(per_request "$nhearing")" >> "$results"
  read -r zr zu zs < <(rps "${pids[0]}" -s "$work/ranges.lua" "$zhearing")
  read -r nr nu ns < <(rps "${pids[1]}" -s "$work/ranges.lua" "$nhearing")
  echo "ranges $zr $nr" >> "$results"
  echo "ranges_cpu $zu $zs $nu $ns" >> "$cpu"
done
python3 - "$results" "$transcripts" "$cpu" "$workers" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    what, z, n = line.split()
    rows.setdefault(what, []).append((float(z), float(n)))
names = {
    "throughput": ("200 MB file, bytes/s", "higher", 0.5),
    "small": (f"4 KB file, requests/s with keep-alive, {sys.argv[4]} server threads / workers, 64 connections", "higher", 0.8),
    "request": (f"one 64 KB range of a recording outside the data folder, {sys.argv[2]} transcripts, s", "lower", None),
    "ranges": ("64 KB random ranges of that recording, requests/s", "higher", 0.8),
}
for what, pairs in rows.items():
    label, better, goal = names[what]
    ratios = sorted(z / n for z, n in pairs) if better == "higher" else sorted(n / z for z, n in pairs)
    zm = statistics.median(z for z, _ in pairs)
    nm = statistics.median(n for _, n in pairs)
    target = f" (target >= {goal})" if goal else ""
    print(f"{label}: file server {zm:.4g}, nginx {nm:.4g}; ratio (nginx = 1, higher is better) "
          f"min {ratios[0]:.2f} median {statistics.median(ratios):.2f}{target}")
    if what == "request":
        print(f"  file server median per request {zm * 1000:.2f} ms (target < 2 ms)")
    cpu = [tuple(map(float, l.split()[1:])) for l in open(sys.argv[3]) if l.split()[0] == what + "_cpu"]
    if cpu:
        zu, zs, nu, ns = (statistics.median(c[i] for c in cpu) for i in range(4))
        ratios = sorted((c[2] + c[3]) / (c[0] + c[1]) for c in cpu)
        print(f"  server CPU per request, us (user + system): file server {zu:.1f} + {zs:.1f}, nginx {nu:.1f} + {ns:.1f}; "
              f"ratio (nginx = 1, higher is better) min {ratios[0]:.2f} median {statistics.median(ratios):.2f}")
PY
echo "bench: load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
