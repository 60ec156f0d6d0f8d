#!/usr/bin/env bash
# Import of a four-channel hearing's package (the recorder file, the mix and channel MP3s of its
# split, their channel-files document and peaks, 100,000 words) through the program's one-shot host
# against `unzip` of the same package, both as whole commands (start-up counted on both sides; the
# one-shot host waits for the jobs the import starts), pinned to the same cores, interleaved; per
# pair the ratio of wall time and of CPU time (user + system with the children waited for).
# Usage: bench/package_import.sh [PROGRAM] [SECONDS] [PAIRS] [CORES]   (from the repository root)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/zel-ii}")"
seconds="${2:-3600}"
pairs="${3:-5}"
cores="${4:-2}"
[ -x "$bin" ] || { echo "bench: no program at $bin (cmake --preset release && cmake --build --preset release -j4)" >&2; exit 1; }
[ "$pairs" -ge 5 ] || { echo "bench: at least five pairs" >&2; exit 1; }
command -v unzip >/dev/null || { echo "bench: unzip is not installed" >&2; exit 1; }

cache="${TMPDIR:-/tmp}/zel-bench-fixtures"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-import-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/appdata" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$APPDATA" "$TMPDIR" "$cache"
source "$root/bench/pairs.sh"

# The recorder file of bench/pipeline_native.sh, and its split by the program (both kept between runs).
rec="$cache/recorder-${seconds}s.trm"
if [ ! -f "$rec" ]; then
  echo "making a ${seconds} s four-channel recorder file…"
  on() { echo "between(mod(t,60),$1,$2)"; }
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)*$(on 0 20)|0.4*sin(2*PI*550*t)*$(on 40 60)|0.4*sin(2*PI*660*t)*$(on 15 45)|0':c=4.0:s=16000:d=$seconds" \
    -c:a aac -b:a 96k -f adts "$rec.part"
  mv "$rec.part" "$rec"
fi
split="$cache/import-split-${seconds}s"
if [ ! -f "$split/reply.json" ]; then
  echo "splitting it…"
  rm -rf "$split" && mkdir -p "$split"
  "$bin" --invoke split_audio_channels "{\"filePath\":\"$rec\"}" >"$split/reply.tmp" 2>/dev/null
  dir="$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1])).dir)' "$split/reply.tmp")"
  cp "$dir"/*.mp3 "$split/" && rm -rf "$dir"
  mv "$split/reply.tmp" "$split/reply.json"
fi

# The package as the program's export writes it: the recording first, then the mix and channels.
pkg="$work/hearing.zel"
python3 - "$rec" "$split" "$pkg" <<'PY'
import json, os, random, sys, zipfile
rec, split, pkg = sys.argv[1:]
orig = "/exporting/machine/trm_split"
files = [("recorder.trm", rec)] + [(n, os.path.join(split, n)) for n in
                                   ["all_mix.mp3", "ch1.mp3", "ch2.mp3", "ch3.mp3", "ch4.mp3"]]
paths = ["/exporting/machine/recorder.trm"] + [orig + "/" + n for n, _ in files[1:]]
assets = [{"originalPath": p, "entryPath": "audio/%03d_%s" % (i, n), "fileName": n}
          for i, ((n, _), p) in enumerate(zip(files, paths))]
reply = json.load(open(os.path.join(split, "reply.json")))
rnd = random.Random(1)
words = [{"word": rnd.choice(["the", "court", "witness", "objection", "sustained"]), "start": i * 0.03,
          "end": i * 0.03 + 0.02, "confidence": 0.9, "speaker": "SPEAKER_01"} for i in range(100000)]
peaks = lambda n: {"bins": n, "duration": reply["duration"], "min": [-0.5] * n, "max": [0.5] * n}
payload = {"version": 1, "audioPath": paths[0], "words": words, "paragraphs": [], "status": "COMPLETED",
           "channelFiles": {"allMixPath": paths[1], "channelAnalysis": reply["channelAnalysis"], "channelCount": 4,
                            "channelLayout": reply["channelLayout"], "channelPaths": paths[2:], "channelWavPaths": [],
                            "duration": reply["duration"], "primaryChannel": reply["primaryChannel"]},
           "waveformPeaks": peaks(2000), "channelPeaks": {str(c): peaks(2000) for c in range(1, 5)}}
manifest = {"kind": "zel-package", "version": 1, "createdAt": "2026-01-01T00:00:00+00:00",
            "primaryAudioOriginalPath": paths[0], "assets": assets}
with zipfile.ZipFile(pkg, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    for a, (_, f) in zip(assets, files):
        z.write(f, a["entryPath"])
    z.writestr("manifest.json", json.dumps(manifest, indent=2))
    z.writestr("transcript.json", json.dumps(payload, indent=2))
PY
extracted="$work/.hearing_zel_assets"

program_import() {
  rm -rf "$extracted"
  "${pin[@]}" "$bin" --invoke open_transcript_from_zel_package "{\"zelPath\":\"$pkg\"}" >"$work/reply.json" 2>"$work/events.txt"
}
plain_unzip() {
  rm -rf "$work/unzipped"
  "${pin[@]}" unzip -q -o "$pkg" -d "$work/unzipped"
}

program_import  # warms the page cache; not counted
splits="$(grep -c '"kind":"channelSplit"' "$work/events.txt" || true)"
echo "load before: $(uptime)"
for ((r = 0; r < pairs; r++)); do
  if ((r % 2)); then measure plain_unzip; measure program_import; else measure program_import; measure plain_unzip; fi
done
echo "load after:  $(uptime)"

echo "package $(du -h "$pkg" | cut -f1) (${seconds} s recording, 100,000 words), ${pairs} pairs, cores ${cores} ($(nproc) on the machine)"
echo "import program / unzip: wall $(ratios "${wall[program_import]}" "${wall[plain_unzip]}")  cpu $(ratios "${cpu[program_import]}" "${cpu[plain_unzip]}")  (goal <= 1.5; split jobs seen: ${splits})"
echo "wall s: program ${wall[program_import]}| unzip ${wall[plain_unzip]}"
echo "cpu s:  program ${cpu[program_import]}| unzip ${cpu[plain_unzip]}"
