#!/usr/bin/env bash
# Runs the host tests: unit tests, then the real program in a real window
# under Xvfb. Expects scripts/build-host.sh to have run.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}

status=0
echo "--- host unit tests"
ctest --test-dir "$build_dir" --output-on-failure --timeout 120 || status=1

echo "--- host window tests (Xvfb)"
screens=$PWD/$build_dir/screenshots
mkdir -p "$screens"
TESSARY_SCREENSHOT_DIR=$screens timeout --kill-after=10 600 \
  bash scripts/host-xvfb.sh "$build_dir/tessary-window-tests" --gtest_color=no || status=1
echo "--- host fault tests (Xvfb, kills during saves)"
timeout --kill-after=10 900 bash scripts/host-xvfb.sh "$build_dir/tessary-fault-tests" --gtest_color=no || status=1
echo "screenshots of the window: $screens"
exit $status
