#!/usr/bin/env bash
# Installs what is missing, builds the program (only the program: ./scripts/test.sh builds the
# tests), prepares demo-run/ with the demo records and starts the program there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh --target promaven
rm -rf demo-run && mkdir demo-run
(cd demo-run && ../build/src/app/promaven create && ../build/src/app/promaven import ../demo/demo.csv)
[ -f data/MOK.HLP ] && cp data/MOK.HLP demo-run/
cd demo-run
exec ../build/src/app/promaven
