#!/usr/bin/env bash
# Host figures against the platform's floor: start to first contentful paint
# and whole-process-tree memory, for the floor program, the host on an empty
# chart and the host on a 10-year chart with a 600-day open cycle (7
# interleaved rounds). Printed and written to bench/results/host.txt; each
# launch is logged on stderr. Expects scripts/build-host.sh.
#   TESSARY_BENCH_HOST_BINARY=PATH  measure another tessary-automation build
#   TESSARY_BENCH_ROUNDS=N          rounds instead of 7
# Environment variables reach the programs, e.g. JSC_useJIT=0 bench/host.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
TESSARY_BENCH_OUT=$PWD/bench/results/host.txt timeout --kill-after=10 600 \
  bash scripts/host-xvfb.sh "$build_dir/tessary-host-bench"
