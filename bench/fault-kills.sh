#!/usr/bin/env bash
# The long run of the fault tests: many kills of the real program (whole
# tree, then the network process alone) during bursts of saves.
#   TESSARY_FAULT_KILLS=N (default 20) kills per test.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
export TESSARY_FAULT_KILLS=${TESSARY_FAULT_KILLS:-20}
timeout --kill-after=10 $((TESSARY_FAULT_KILLS * 150 + 120)) \
  bash scripts/host-xvfb.sh "$build_dir/tessary-fault-tests" --gtest_color=no \
  | tee bench/results/fault-kills.txt
exit "${PIPESTATUS[0]}"
