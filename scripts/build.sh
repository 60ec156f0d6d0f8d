#!/usr/bin/env bash
# Builds the interface and the program: build/zel-ii. PRESET=test builds the sanitizer build instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
preset="${PRESET:-release}"
if [ -f ui/package.json ]; then
  (cd ui && npm run build --silent)
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
