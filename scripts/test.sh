#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test. A test that
# fails is run once more (the tests that start servers, spoolers and terminals can lose a race
# on a loaded machine; ctest prints each failed try); a second failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh -DPROMAVEN_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)" --repeat until-pass:2
