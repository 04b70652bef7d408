#!/usr/bin/env bash
# Builds and runs the performance suite at 10,000, 100,000 and 1,000,000 records, then prints
# the table of medians and ratios. Record files are made on the first run and cached in
# build/bench-data (about 2 GB for the three sizes). Extra arguments go to the benchmark
# program, e.g. --sizes=10000,100000 or --benchmark_filter=key:
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh -DPROMAVEN_WERROR=ON
mkdir -p build/bench-results
./build/bench/promaven_bench --benchmark_out=build/bench-results/latest.json \
  --benchmark_out_format=json --benchmark_color=false "$@" | tee build/bench-results/latest.txt
