#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz") and runs each for a short, fixed time
# from its seed corpus. Exits non-zero when a target crashes or fails to build.
#   FUZZ_SECONDS=60 scripts/fuzz.sh        # longer runs
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-20}"

# target name : folder holding its seed corpus (relative to the repository root)
targets=(
  "json_reader_fuzz:model/json/fuzz_corpus"
  "zip_reader_fuzz:package/fuzz_corpus"
  "fls_parser_fuzz:intake/fuzz_corpus"
  "file_server_request_fuzz:audio/server/fuzz_corpus"
)

names=()
for entry in "${targets[@]}"; do names+=("${entry%%:*}"); done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${names[@]}" -j3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for entry in "${targets[@]}"; do
  name="${entry%%:*}"
  seeds="$root/${entry#*:}"
  binary="$(find build/fuzz -type f -name "$name" -perm -u+x | head -n 1)"
  if [[ -z "$binary" ]]; then
    echo "fuzz: $name was not built" >&2
    status=1
    continue
  fi
  # New inputs go to a scratch corpus so the seeds in the repository stay as they are.
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # The fuzzer's progress goes to a log; only the outcome (and a failure's report) is printed.
  log="$work/$name.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" "$seeds" >"$log" 2>&1; then
    echo "fuzz: $name ok for ${seconds}s ($(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs)"
  else
    echo "fuzz: $name FAILED; its report:"
    grep -vE '^#[0-9]+|^\[[0-9-]+ ' "$log" | tail -n 60
    mkdir -p "$root/build/fuzz/artifacts/$name"
    cp "$work/$name/artifacts/"* "$root/build/fuzz/artifacts/$name/" 2>/dev/null || true
    echo "fuzz: $name crashing inputs kept in build/fuzz/artifacts/$name: $(ls "$root/build/fuzz/artifacts/$name" | tr '\n' ' ')"
    status=1
  fi
done
exit "$status"
