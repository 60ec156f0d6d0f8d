#!/usr/bin/env bash
# Peak memory, time and bytes written of package imports through the one-shot host: the largest
# documents an import accepts (a real transcript and the worst case per byte) and the bombs it
# refuses. Prints one line per package: result, peak resident memory, seconds, bytes extracted.
# Needs the program build (ZEL_BIN, default build/test/zel-ii) and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZEL_BIN:-$root/build/test/zel-ii}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:quarantine_size_mb=0}"

python3 - "$work" <<'PY'
import json, os, random, sys, zipfile
work = sys.argv[1]
cap = 8 << 20  # the document cap of an import
rnd = random.Random(1)

def manifest(assets, primary=None):
    return json.dumps({"kind": "zel-package", "version": 1, "createdAt": "2026-01-01T00:00:00+00:00",
                       "primaryAudioOriginalPath": primary, "assets": assets})

def package(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(work, name + ".zel"), "w", method, allowZip64=True) as z:
        for entry, data in entries:
            if callable(data):
                with z.open(entry, "w", force_zip64=True) as f:
                    data(f)
            else:
                z.writestr(entry, data)

one = [{"originalPath": "/o/a.mp3", "entryPath": "audio/000_a.mp3", "fileName": "a.mp3"}]
audio = rnd.randbytes(20 << 20)

# A long hearing's words, just under the cap.
words, size = [], 2
while size < cap - 200:
    w = {"word": rnd.choice(["the", "court", "witness", "objection", "sustained"]), "start": rnd.random() * 3600,
         "end": rnd.random() * 3600, "confidence": rnd.random(), "speaker": "SPEAKER_01"}
    size += len(json.dumps(w, separators=(",", ":"))) + 1
    words.append(w)
package("words-at-cap", [("audio/000_a.mp3", audio), ("manifest.json", manifest(one)),
                         ("transcript.json", json.dumps({"words": words}, separators=(",", ":")))])
# The most values per byte a document can hold, just under the cap.
package("empty-objects-at-cap", [("audio/000_a.mp3", audio), ("manifest.json", manifest(one)),
                                 ("transcript.json", '{"words":[' + ",".join(["{}"] * ((cap - 20) // 3)) + "]}")])

def spaces(total):
    def w(f):
        block = b" " * (1 << 20)
        f.write(b"{")
        for _ in range(total >> 20):
            f.write(block)
        f.write(b"}")
    return w

def zeros(total):
    def w(f):
        block = bytes(1 << 20)
        for _ in range(total >> 20):
            f.write(block)
    return w

package("huge-document", [("audio/000_a.mp3", b"A"), ("manifest.json", manifest(one)),
                          ("transcript.json", spaces(2 << 30))])
package("huge-asset", [("audio/000_a.mp3", zeros(3 << 30)), ("manifest.json", manifest(one)),
                       ("transcript.json", "{}")])
repeat = [{"originalPath": f"/o/{i}.mp3", "entryPath": "audio/000_a.mp3", "fileName": f"{i}.mp3"}
          for i in range(5000)]
package("repeated-asset", [("audio/000_a.mp3", audio), ("manifest.json", manifest(repeat)),
                           ("transcript.json", "{}")])
many = [{"originalPath": f"/o/{i}", "entryPath": f"a/{i}", "fileName": f"{i}"} for i in range(100000)]
package("100k-entries", [(f"a/{i}", b"x") for i in range(100000)] +
        [("manifest.json", manifest(many)), ("transcript.json", "{}")])
PY

printf '%-22s %-9s %10s %8s %14s  %s\n' package result peak_MB seconds bytes_written message
# The program's own floor: a one-shot call that does no work.
APPDATA="$work/appdata-floor" HOME="$work" /usr/bin/time -f '%M %e' -o "$work/time" \
  "$bin" --invoke take_pending_zel_open_paths >/dev/null 2>&1
read -r kb secs < <(tail -n 1 "$work/time")
printf '%-22s %-9s %10s %8s %14s\n' "(no command work)" - "$((kb / 1024))" "$secs" 0
for pkg in words-at-cap empty-objects-at-cap huge-document huge-asset repeated-asset 100k-entries; do
  data="$work/appdata-$pkg"
  mkdir -p "$data"
  set +e
  APPDATA="$data" HOME="$work" /usr/bin/time -f '%M %e' -o "$work/time" \
    "$bin" --invoke open_transcript_from_zel_package "{\"zelPath\":\"$work/$pkg.zel\"}" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  read -r kb secs < <(tail -n 1 "$work/time")
  written=0
  [ -d "$work/.${pkg}_zel_assets" ] && written="$(du -sb "$work/.${pkg}_zel_assets" | cut -f1)"
  if [ "$status" = 0 ]; then result=imported; message=""; else result=refused; message="$(tail -n 1 "$work/err")"; fi
  printf '%-22s %-9s %10s %8s %14s  %s\n' "$pkg" "$result" "$((kb / 1024))" "$secs" "$written" "${message:0:110}"
  rm -rf "$work/.${pkg}_zel_assets"
done
