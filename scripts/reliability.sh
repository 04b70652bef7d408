#!/usr/bin/env bash
# The full reliability run: the whole test suite under AddressSanitizer and UBSan, the crash
# test with hundreds of kills, a million and more random keys through the whole program, and
# coverage-guided fuzzing of the key decoder, the CSV importer and the help reader with
# libFuzzer (clang), and two pg_auto_failover drills: the primary of a formation of its own
# killed, then stopped for good, while programs add records and one saves a form
# (scripts/autofail-drill.sh). See docs/reliability.md.
#
#   ./scripts/reliability.sh
#
# Settings (environment):
#   KILLS=300          crash-test rounds, each one SIGKILL of the running program
#   KEYS=1000000       random keys per key-stream run
#   KEY_RUNS=2         key-stream runs, each with its own seed (SEED, SEED+1, ...)
#   SEED=<random>      first key-stream seed; a failing run names its seed for a replay
#   FUZZ_SECONDS=120   seconds of libFuzzer per target
#   JOBS=<nproc>       parallel build and ctest jobs
# Every step runs; the exit status is 1 when any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

KILLS=${KILLS:-300}
KEYS=${KEYS:-1000000}
KEY_RUNS=${KEY_RUNS:-2}
SEED=${SEED:-$(( (RANDOM << 15) | RANDOM ))}
FUZZ_SECONDS=${FUZZ_SECONDS:-120}
JOBS=${JOBS:-$(nproc)}
mkdir -p build-sanitize
report="$root/build-sanitize/reliability-report.txt"
: > "$report"

say() { printf '\n== %s\n' "$*" | tee -a "$report"; }
figures() { grep -h '\[ figures  \]\|imports accepted\|stat::number_of_executed_units' "$@" | tee -a "$report" || true; }

./scripts/deps.sh
# libFuzzer comes with clang's runtime libraries.
need=()
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

failed=0
say "1. the whole test suite under AddressSanitizer and UBSan"
cmake --preset sanitize >/dev/null
# The steps below need only these; a failure elsewhere in the build is reported, and the run
# goes on with them.
cmake --build build-sanitize -j"$JOBS" --target reliability_test decoder_fuzz csv_fuzz help_fuzz promaven >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
if cmake --build build-sanitize -j"$JOBS" > build-sanitize/build.log 2>&1; then
  ctest --test-dir build-sanitize --output-on-failure -j"$JOBS" > build-sanitize/ctest.log 2>&1 || failed=1
  grep -E "tests passed|tests failed" build-sanitize/ctest.log | tee -a "$report"
else
  failed=1
  echo "the build failed (build-sanitize/build.log):" | tee -a "$report"
  grep -m5 -E 'error|undefined reference' build-sanitize/build.log | tee -a "$report"
fi
rel="build-sanitize/tests/reliability/reliability_test"

say "2. crash test: $KILLS kills"
PROMAVEN_CRASH_KILLS=$KILLS "$rel" --gtest_filter='Crash.*' > build-sanitize/crash.log 2>&1 ||
  { grep -A20 -m3 'Failure\|ERROR' build-sanitize/crash.log; failed=1; }
figures build-sanitize/crash.log

say "3. fault injection and bad files (exhaustive already in the suite)"
"$rel" --gtest_filter='WriteFaults.*:ReadFaults.*:BadFiles.*:TerminalSafety.*' > build-sanitize/faults.log 2>&1 ||
  { grep -A20 -m3 'Failure\|ERROR' build-sanitize/faults.log; failed=1; }
figures build-sanitize/faults.log

say "4. random key streams: $KEY_RUNS x $KEYS keys"
for i in $(seq 0 $((KEY_RUNS - 1))); do
  seed=$((SEED + i))
  PROMAVEN_FUZZ_KEYS=$KEYS PROMAVEN_FUZZ_SEED=$seed "$rel" --gtest_filter='KeyStream.*' \
    > "build-sanitize/keys-$seed.log" 2>&1 ||
    { tail -40 "build-sanitize/keys-$seed.log"; echo "replay: SEED=$seed KEY_RUNS=1"; failed=1; }
  figures "build-sanitize/keys-$seed.log"
done

say "5. libFuzzer, $FUZZ_SECONDS s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$JOBS" >/dev/null
for t in decoder csv help; do
  corpus="$root/build-fuzz/corpus/$t"  # grows from the seeds in fuzz/corpus; kept between runs
  mkdir -p "$corpus"
  cp -n fuzz/corpus/$t/* "$corpus/"
  (cd build-fuzz && ./fuzz/${t}_fuzz -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
      -dict="$root/fuzz/dict/$t.dict" -artifact_prefix="$root/build-fuzz/crash-$t-" "$corpus" \
      > "$root/build-fuzz/$t.log" 2>&1) ||
    { grep -B2 -A12 -m1 'broken promise\|ERROR' "build-fuzz/$t.log"; failed=1; }
  printf '%s: ' "$t" | tee -a "$report"
  figures "build-fuzz/$t.log"
done

say "6. pg_auto_failover drills: the primary lost while programs add records and a form is saved"
for mode in kill down; do
  printf '%s (%s):\n' "$mode" "$([ $mode = kill ] && echo "SIGKILL of postgres" || echo "the node's pg_autoctl and postgres stopped")" | tee -a "$report"
  MODE=$mode ./scripts/autofail-drill.sh build-sanitize/src/app/promaven > "build-sanitize/autofail-$mode.log" 2>&1 ||
    { tail -40 "build-sanitize/autofail-$mode.log"; failed=1; }
  grep -E '^(promoted|first import|form save|imports reported|refusals)' "build-sanitize/autofail-$mode.log" | tee -a "$report" || true
done

if [ "$failed" -ne 0 ]; then
  say "FAILED: see above; figures in $report"
  exit 1
fi
say "all passed; figures in $report"
