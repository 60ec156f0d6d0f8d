#!/usr/bin/env bash
# The native steps of a recorder-file run through the program's one-shot host, each beside one plain
# ffmpeg command doing the same work, both as whole commands (start-up counted on both sides): the
# channel split against one ffmpeg pass that decodes once and writes the same five MP3s (checked byte
# for byte) with the same level reads, and the cut of the mix into chunks against ffmpeg's segment
# muxer. Both sides are pinned to the same cores, the pairs interleaved; per pair the ratio of wall
# time and of CPU time (user + system of the command and every child it waited for).
# Usage: bench/pipeline_native.sh [PROGRAM] [SECONDS] [PAIRS] [CORES] [SEGMENT-SECONDS]   (from the repository root)
#   CORES is a taskset list, e.g. 2 or 2,3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/zel-ii}")"
seconds="${2:-3600}"
pairs="${3:-5}"
cores="${4:-2}"
segment="${5:-900}"
[ -x "$bin" ] || { echo "bench: no program at $bin (cmake --preset release && cmake --build --preset release -j4)" >&2; exit 1; }
[ "$pairs" -ge 5 ] || { echo "bench: at least five pairs" >&2; exit 1; }

cache="${TMPDIR:-/tmp}/zel-bench-fixtures"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-pipeline-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/appdata" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$APPDATA" "$TMPDIR"
source "$root/bench/pairs.sh"

# The same fixture as bench/pipeline_page.js makes, kept between runs (an hour takes minutes to make).
rec="$cache/recorder-${seconds}s.trm"
if [ ! -f "$rec" ]; then
  echo "making a ${seconds} s four-channel recorder file…"
  mkdir -p "$cache"
  on() { echo "between(mod(t,60),$1,$2)"; }
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)*$(on 0 20)|0.4*sin(2*PI*550*t)*$(on 40 60)|0.4*sin(2*PI*660*t)*$(on 15 45)|0':c=4.0:s=16000:d=$seconds" \
    -c:a aac -b:a 96k -f adts "$rec.part"
  mv "$rec.part" "$rec"
fi
duration="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$rec")"
# The fade-out start as the program writes it: the shortest text of the double.
fade_at="$(python3 -c 'import sys; print(repr(float(sys.argv[1]) - 0.3))' "$duration")"

field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$1" "$2"; }

program_split() { "${pin[@]}" "$bin" --invoke split_audio_channels "{\"filePath\":\"$rec\"}" >"$work/reply.json" 2>/dev/null; }

# One decode of the recording: every channel picked, resampled, measured and faded, the mix
# downmixed, resampled and faded, five encodes.
one_pass_split() {
  local d="$work/one" i graph fade
  rm -rf "$d" && mkdir -p "$d"
  fade="afade=t=in:st=0:d=0.2,afade=t=out:st=$fade_at:d=0.2"
  graph="[0:a:0]asplit=5[s0][s1][s2][s3][s4]"
  for i in 0 1 2 3; do
    graph+=";[s$i]pan=mono|c0=c$i,aformat=sample_fmts=s16p:sample_rates=44100,volumedetect@ch$((i + 1)),$fade[o$i]"
  done
  graph+=";[s4]aformat=sample_fmts=s16p:sample_rates=44100:channel_layouts=mono,afade=t=in:st=0:d=0.25,afade=t=out:st=$fade_at:d=0.25[o4]"
  local out=()
  for i in 0 1 2 3; do out+=(-map "[o$i]" -c:a libmp3lame -q:a 2 "$d/ch$((i + 1)).mp3"); done
  out+=(-map "[o4]" -c:a libmp3lame -q:a 2 "$d/all_mix.mp3")
  "${pin[@]}" ffmpeg -y -hide_banner -nostats -nostdin -i "$rec" -filter_complex "$graph" "${out[@]}" 2>"$d/levels.txt"
}

program_segment() {
  "${pin[@]}" "$bin" --invoke segment_audio_file "{\"filePath\":\"$work/mix.mp3\",\"segmentSeconds\":$segment}" >"$work/reply.json" 2>/dev/null
}

plain_segment() {
  local d="$work/seg"
  rm -rf "$d" && mkdir -p "$d"
  "${pin[@]}" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/mix.mp3" -f segment -segment_time "$segment" -reset_timestamps 1 "$d/chunk_%03d.mp3"
}

# Outside the timing: the program's outputs go (the first split's mix is kept for the segment runs).
after_measure() {
  local name="$1"
  if [[ $name == program_* ]]; then
    local reply dir
    reply="$(cat "$work/reply.json")"
    dir="$(field "$reply" dir)"
    if [ "$name" = program_split ]; then
      if [ ! -f "$work/mix.mp3" ]; then
        cp "$dir/all_mix.mp3" "$work/mix.mp3"
        same=yes
        for f in ch1 ch2 ch3 ch4 all_mix; do cmp -s "$dir/$f.mp3" "$work/one/$f.mp3" || same=no; done
      fi
    fi
    rm -rf "$dir"
  fi
}

one_pass_split  # warms the page cache and makes the outputs to compare; not counted
same=unchecked
echo "load before: $(uptime)"
for ((r = 0; r < pairs; r++)); do
  # Interleaved, the side that goes first alternating.
  if ((r % 2)); then measure one_pass_split; measure program_split; else measure program_split; measure one_pass_split; fi
  if ((r % 2)); then measure plain_segment; measure program_segment; else measure program_segment; measure plain_segment; fi
done
echo "load after:  $(uptime)"

echo "recording ${duration} s, 4 channels, ${pairs} pairs, cores ${cores} ($(nproc) on the machine)"
echo "split   program / one ffmpeg pass: wall $(ratios "${wall[program_split]}" "${wall[one_pass_split]}")  cpu $(ratios "${cpu[program_split]}" "${cpu[one_pass_split]}")  (goal <= 1.0; outputs identical: $same)"
echo "segment program / plain ffmpeg:    wall $(ratios "${wall[program_segment]}" "${wall[plain_segment]}")  cpu $(ratios "${cpu[program_segment]}" "${cpu[plain_segment]}")  (${segment} s chunks)"
echo "wall s: program split ${wall[program_split]}| one pass ${wall[one_pass_split]}| program segment ${wall[program_segment]}| plain ${wall[plain_segment]}"
echo "cpu s:  program split ${cpu[program_split]}| one pass ${cpu[one_pass_split]}| program segment ${cpu[program_segment]}| plain ${cpu[plain_segment]}"
