#!/usr/bin/env bash
# Host figures: start-up to first paint, memory with the page loaded, sizes.
# Printed and written to bench/results/host.txt. Expects scripts/build-host.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
TESSARY_BENCH_OUT=$PWD/bench/results/host.txt timeout --kill-after=10 600 \
  bash scripts/host-xvfb.sh "$build_dir/tessary-host-bench"
