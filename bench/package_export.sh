#!/usr/bin/env bash
# Export of a one-hour four-channel hearing's package (the recording, the mix and channel MP3s as
# the channel split makes them, 100,000 words) against `zip -q -6 -r` of the same files unpacked,
# both as whole commands (a process each, start-up counted on both sides), interleaved, pinned to the
# same cores (ZEL_BENCH_CORES, default 0-3), with min and median of the wall and CPU ratios and the
# export's peak memory.
# Usage: bench/package_export.sh [SECONDS] [RUNS]  (needs the bench build: cmake --preset bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZEL_PACKAGE_EXPORT_RATIO:-$root/build/bench/bench/package_export_ratio}"
[ -x "$bin" ] || { echo "bench: build $bin first (cmake --build --preset bench --target package_export_ratio)" >&2; exit 1; }
seconds="${1:-3600}"
runs="${2:-7}"
cache="${TMPDIR:-/tmp}/zel-bench-fixtures"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# A recorder file like bench/pipeline_native.sh's, with a room's hiss on every channel as real
# microphones have (silence would make MP3 frames that Deflate packs far better than speech's),
# and its split by the program's own commands (kept between runs: an hour takes minutes to make).
rec="$cache/hearing-${seconds}s.trm"
split="$cache/hearing-split-${seconds}s"
mkdir -p "$cache"
if [ ! -f "$rec" ]; then
  echo "making a ${seconds} s four-channel recorder file…"
  on() { echo "between(mod(t,60),$1,$2)"; }
  hiss() { echo "0.02*(2*random($1)-1)"; }
  "${ff[@]}" -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)*$(on 0 20)+$(hiss 0)|0.4*sin(2*PI*550*t)*$(on 40 60)+$(hiss 1)|0.4*sin(2*PI*660*t)*$(on 15 45)+$(hiss 2)|$(hiss 3)':c=4.0:s=16000:d=$seconds" \
    -c:a aac -b:a 96k -f adts "$rec.part"
  mv "$rec.part" "$rec"
fi
if [ ! -f "$split/done" ]; then
  echo "splitting it into the mix and channel MP3s…"
  rm -rf "$split" && mkdir -p "$split"
  duration="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$rec")"
  fade() { echo "afade=t=in:st=0:d=$1,afade=t=out:st=$(awk -v d="$duration" 'BEGIN{printf "%.6g", d-0.3}'):d=$1"; }
  for i in 0 1 2 3; do
    ("${ff[@]}" -i "$rec" -filter_complex "pan=mono|c0=c$i" -ar 44100 "$split/ch$((i + 1))_raw.wav" &&
      "${ff[@]}" -i "$split/ch$((i + 1))_raw.wav" -af "$(fade 0.2)" -c:a libmp3lame -q:a 2 "$split/ch$((i + 1)).mp3") &
  done
  ("${ff[@]}" -i "$rec" -ac 1 -ar 44100 "$split/all_mix_raw.wav" &&
    "${ff[@]}" -i "$split/all_mix_raw.wav" -af "$(fade 0.25)" -c:a libmp3lame -q:a 2 "$split/all_mix.mp3") &
  wait
  rm -f "$split"/*_raw.wav
  for f in all_mix ch1 ch2 ch3 ch4; do [ -s "$split/$f.mp3" ] || { echo "bench: $f.mp3 was not made" >&2; exit 1; }; done
  touch "$split/done"
fi
cores="${ZEL_BENCH_CORES:-0-3}"
echo "load: $(uptime); both sides on cores $cores"
taskset -c "$cores" "$bin" "$rec" "$split/all_mix.mp3" "$split"/ch1.mp3 "$split"/ch2.mp3 "$split"/ch3.mp3 "$split"/ch4.mp3 --runs "$runs"
echo "load: $(uptime)"
