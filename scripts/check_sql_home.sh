#!/usr/bin/env bash
# Fails when an SQL statement is written in native code outside db/: each table's statements live
# in the db/ file of that table. Tests may set up rows as they like; benchmarks run SQLite itself
# as their reference.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
found="$(grep -rnE --include='*.cpp' --include='*.hpp' --exclude='*_test.cpp' --exclude='*_test_base.hpp' \
  --exclude-dir=db --exclude-dir=bench --exclude-dir=build --exclude-dir=node_modules --exclude-dir=.git \
  '"(SELECT|UPDATE|INSERT|DELETE) ' . || true)"
if [ -n "$found" ]; then
  echo "SQL outside db/ (move each statement into the db/ file of its table):"
  echo "$found"
  exit 1
fi
echo "SQL only in db/"
