#!/usr/bin/env bash
# The native steps of a recorder-file run (channel split, then cutting the mix into chunks) through the
# program's one-shot host, beside plain ffmpeg commands doing the same work on the same file, in the
# same run, interleaved. Two references for the split: the same commands the program runs (same
# phases, side by side), and one ffmpeg pass that writes the same five MP3s.
# Usage: bench/pipeline_native.sh [PROGRAM] [SECONDS] [RUNS] [SEGMENT-SECONDS]   (from the repository root)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/zel-ii}")"
seconds="${2:-3600}"
runs="${3:-3}"
segment="${4:-900}"
[ -x "$bin" ] || { echo "bench: no program at $bin (cmake --preset release && cmake --build --preset release -j4)" >&2; exit 1; }

cache="${TMPDIR:-/tmp}/zel-bench-fixtures"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-pipeline-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/appdata" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$APPDATA" "$TMPDIR"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# The same fixture as bench/pipeline_page.js makes, kept between runs (an hour takes minutes to make).
rec="$cache/recorder-${seconds}s.trm"
if [ ! -f "$rec" ]; then
  echo "making a ${seconds} s four-channel recorder file…"
  mkdir -p "$cache"
  on() { echo "between(mod(t,60),$1,$2)"; }
  "${ff[@]}" -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)*$(on 0 20)|0.4*sin(2*PI*550*t)*$(on 40 60)|0.4*sin(2*PI*660*t)*$(on 15 45)|0':c=4.0:s=16000:d=$seconds" \
    -c:a aac -b:a 96k -f adts "$rec.part"
  mv "$rec.part" "$rec"
fi
duration="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$rec")"
fade_ch="afade=t=in:st=0:d=0.2,afade=t=out:st=$(awk -v d="$duration" 'BEGIN{printf "%.6g", d-0.3}'):d=0.2"
fade_mix="afade=t=in:st=0:d=0.25,afade=t=out:st=$(awk -v d="$duration" 'BEGIN{printf "%.6g", d-0.3}'):d=0.25"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", b-a}'; }

field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$1" "$2"; }

program_split() { "$bin" --invoke split_audio_channels "{\"filePath\":\"$rec\"}" >"$work/reply.json" 2>/dev/null; }

# The program's three phases with the same arguments: renders, level reads, encodes, each side by side.
same_commands_split() {
  local d="$work/ref" i
  rm -rf "$d" && mkdir -p "$d"
  for i in 0 1 2 3; do "${ff[@]}" -i "$rec" -filter_complex "pan=mono|c0=c$i" -ar 44100 "$d/ch$((i + 1))_raw.wav" & done
  "${ff[@]}" -i "$rec" -ac 1 -ar 44100 "$d/all_mix_raw.wav" &
  wait
  for i in 1 2 3 4; do ffmpeg -hide_banner -nostdin -i "$d/ch${i}_raw.wav" -af volumedetect -f null - 2>"$d/level$i.txt" & done
  wait
  for i in 1 2 3 4; do "${ff[@]}" -i "$d/ch${i}_raw.wav" -af "$fade_ch" -c:a libmp3lame -q:a 2 "$d/ch$i.mp3" & done
  "${ff[@]}" -i "$d/all_mix_raw.wav" -af "$fade_mix" -c:a libmp3lame -q:a 2 "$d/all_mix.mp3" &
  wait
  rm -f "$d"/*.wav
}

# One decode of the recording, five encodes from the same graph.
one_pass_split() {
  local d="$work/one"
  rm -rf "$d" && mkdir -p "$d"
  ffmpeg -hide_banner -nostdin -y -i "$rec" -filter_complex \
    "[0:a]asplit=5[m][a0][a1][a2][a3];[m]aresample=44100,aformat=channel_layouts=mono,$fade_mix[mo];\
[a0]pan=mono|c0=c0,aresample=44100,volumedetect,$fade_ch[o0];[a1]pan=mono|c0=c1,aresample=44100,volumedetect,$fade_ch[o1];\
[a2]pan=mono|c0=c2,aresample=44100,volumedetect,$fade_ch[o2];[a3]pan=mono|c0=c3,aresample=44100,volumedetect,$fade_ch[o3]" \
    -map "[mo]" -c:a libmp3lame -q:a 2 "$d/all_mix.mp3" \
    -map "[o0]" -c:a libmp3lame -q:a 2 "$d/ch1.mp3" -map "[o1]" -c:a libmp3lame -q:a 2 "$d/ch2.mp3" \
    -map "[o2]" -c:a libmp3lame -q:a 2 "$d/ch3.mp3" -map "[o3]" -c:a libmp3lame -q:a 2 "$d/ch4.mp3" 2>"$d/log.txt"
}

program_segment() {
  "$bin" --invoke segment_audio_file "{\"filePath\":\"$work/mix.mp3\",\"segmentSeconds\":$segment}" >"$work/reply.json" 2>/dev/null
}

plain_segment() {
  local d="$work/seg"
  rm -rf "$d" && mkdir -p "$d"
  "${ff[@]}" -i "$work/mix.mp3" -f segment -segment_time "$segment" -reset_timestamps 1 "$d/chunk_%03d.mp3"
}

declare -A times
measure() {
  local name="$1" t0 t1
  t0="$(now)"
  "$name"
  t1="$(now)"
  times[$name]+="$(elapsed "$t0" "$t1") "
  # Outside the timing: the program's outputs go (the first split's mix is kept for the segment runs),
  # so that long runs fit on disk.
  if [[ $name == program_* ]]; then
    local reply
    reply="$(cat "$work/reply.json")"
    if [ "$name" = program_split ] && [ ! -f "$work/mix.mp3" ]; then cp "$(field "$reply" all)" "$work/mix.mp3"; fi
    rm -rf "$(field "$reply" dir)"
  fi
}

measure program_split  # warms the page cache and keeps the mix; not counted
times[program_split]=""
for ((r = 0; r < runs; r++)); do
  measure program_split
  measure same_commands_split
  measure one_pass_split
  measure program_segment
  measure plain_segment
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
ps="$(median "${times[program_split]}")"
ss="$(median "${times[same_commands_split]}")"
os="$(median "${times[one_pass_split]}")"
pg="$(median "${times[program_segment]}")"
sg="$(median "${times[plain_segment]}")"
echo "recording ${duration} s, 4 channels, ${runs} runs (median wall seconds), $(nproc) cores"
echo "split   program ${ps}  same ffmpeg commands ${ss}  ratio $(ratio "$ps" "$ss")  (goal <= 1.3)"
echo "split   program ${ps}  one ffmpeg pass      ${os}  ratio $(ratio "$ps" "$os")"
echo "segment program ${pg}  plain ffmpeg         ${sg}  ratio $(ratio "$pg" "$sg")  (goal <= 1.3; ${segment} s chunks)"
echo "runs: split ${times[program_split]}| same ${times[same_commands_split]}| one ${times[one_pass_split]}| segment ${times[program_segment]}| plain ${times[plain_segment]}"
