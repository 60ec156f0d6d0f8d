#!/usr/bin/env bash
# Loopback file server against nginx serving the same files, side by side in one run:
# throughput of one 200 MB file, and small requests per second with keep-alive (wrk).
# Needs the program build (build/zel-ii) and installs nginx-light and wrk when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZEL_BIN:-$root/build/zel-ii}"
for p in nginx-light wrk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    apt-get install -y -q -o DPkg::Lock::Timeout=600 "$p" >/dev/null
done

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

data="$work/appdata/ZelII/bench"
mkdir -p "$data" "$work/nginx"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$data/large.mp3"
head -c 4096 /dev/urandom > "$data/small.mp3"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
zport="$(free_port)"
nport="$(free_port)"

# The program's file server, reached through its browser host for the per-run token.
APPDATA="$work/appdata" HOME="$work" ZEL_FILE_SERVER_PORT="$zport" "$bin" --serve > "$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/serve.out")"
token="$(curl -s "$url" | grep -o 'token:"[0-9a-f]*"' | head -n 1 | cut -d'"' -f2)"
[ -n "$token" ] || { echo "bench: no file-server token" >&2; exit 1; }
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
zlarge="http://127.0.0.1:$zport/files?path=$(enc "$data/large.mp3")&token=$token"
zsmall="http://127.0.0.1:$zport/files?path=$(enc "$data/small.mp3")&token=$token"

cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$nport; root $data; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
pids+=($!)
sleep 0.5
code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nport/small.mp3")"
[ "$code" = 200 ] || { echo "bench: nginx answered $code" >&2; exit 1; }
code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$zport/files?path=$(enc "$data/small.mp3")&token=$token")"
[ "$code" = 200 ] || { echo "bench: the file server answered $code" >&2; exit 1; }
nlarge="http://127.0.0.1:$nport/large.mp3"
nsmall="http://127.0.0.1:$nport/small.mp3"

best_speed() {
  local best=0 s
  for _ in 1 2 3; do
    s="$(curl -s -o /dev/null -w '%{speed_download}' "$1")"
    best="$(python3 -c "print(max($best, $s))")"
  done
  echo "$best"
}
rps() { wrk -t2 -c16 -d5s "$1" | awk '/Requests\/sec/ {print $2}'; }

zs="$(best_speed "$zlarge")"; ns="$(best_speed "$nlarge")"
zr="$(rps "$zsmall")"; nr="$(rps "$nsmall")"
python3 - "$zs" "$ns" "$zr" "$nr" <<'PY'
import sys
zs, ns, zr, nr = map(float, sys.argv[1:])
print(f"200 MB file: file server {zs/1e6:.0f} MB/s, nginx {ns/1e6:.0f} MB/s, ratio {zs/ns:.2f} (target >= 0.5)")
print(f"small requests with keep-alive: file server {zr:.0f}/s, nginx {nr:.0f}/s (target >= 10000/s)")
PY
