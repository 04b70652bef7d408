#!/usr/bin/env bash
# Configures and builds into build/. `--target NAME` (any number) builds only those targets and
# what they need; every other argument goes to cmake's configure step. Without a target,
# everything is built: the program, the tests, the fuzz targets and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
configure=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    configure+=("$1")
    shift
  fi
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
