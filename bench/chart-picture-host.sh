#!/usr/bin/env bash
# The chart picture in the desktop program: "Save Chart Image" to the file
# handed to the host, for 1 year and for 10 years with a 600-day open cycle,
# through WebKitWebDriver. Printed and written to bench/results/chart-picture-host.txt.
# Expects scripts/build-host.sh.
#   TESSARY_BENCH_HOST_BINARY=PATH  measure another tessary-automation build
#   TESSARY_BENCH_ROUNDS=N          saves per chart instead of 5
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
TESSARY_BENCH_OUT=$PWD/bench/results/chart-picture-host.txt timeout --kill-after=10 900 \
  bash scripts/host-xvfb.sh "$build_dir/tessary-picture-bench"
