#!/usr/bin/env bash
# Update figures: package size and the time from "Install" to the restart
# call. Printed and written to bench/results/update.txt. Expects scripts/build-host.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
TESSARY_BENCH_OUT=$PWD/bench/results/update.txt "$build_dir/src/update/tessary-update-bench"
