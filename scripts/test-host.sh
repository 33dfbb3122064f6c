#!/usr/bin/env bash
# Runs the host tests: unit tests, then the real program in a real window
# under Xvfb. Expects scripts/build-host.sh to have run.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}

status=0
echo "--- host unit tests"
ctest --test-dir "$build_dir" --output-on-failure --timeout 120 || status=1

# The portable code's unit tests again, built with AddressSanitizer and
# UBSan in their own build folder (only that one target is built).
echo "--- host unit tests under AddressSanitizer"
asan_dir=${TESSARY_HOST_ASAN_BUILD:-build/host-asan}
generator=()
command -v ninja >/dev/null && [[ ! -f $asan_dir/CMakeCache.txt ]] && generator=(-G Ninja)
if cmake -S host -B "$asan_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZE=ON \
     -DTESSARY_WEB_DIR="${TESSARY_WEB_DIR:-$PWD/build/web}" >/dev/null &&
   cmake --build "$asan_dir" --target tessary-unit-tests --parallel "$(nproc)" >/dev/null; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$asan_dir/tessary-unit-tests" --gtest_brief=1 --gtest_color=no || status=1
else
  echo "host-asan: build failed" >&2
  status=1
fi

echo "--- host window tests (Xvfb)"
screens=$PWD/$build_dir/screenshots
mkdir -p "$screens"
TESSARY_SCREENSHOT_DIR=$screens timeout --kill-after=10 600 \
  bash scripts/host-xvfb.sh "$build_dir/tessary-window-tests" --gtest_color=no || status=1
echo "--- host reminder notification tests (Xvfb, private session bus)"
timeout --kill-after=10 300 bash scripts/host-xvfb.sh bash -c \
  'mkdir -p "$XDG_DATA_HOME/dbus-1/services" && exec dbus-run-session -- "$@"' notify \
  "$build_dir/tessary-notify-tests" --gtest_color=no || status=1
echo "--- host fault tests (Xvfb, kills during saves)"
timeout --kill-after=10 900 bash scripts/host-xvfb.sh "$build_dir/tessary-fault-tests" --gtest_color=no || status=1
echo "screenshots of the window: $screens"
echo "--- host development build (Xvfb)"
bash host/tests/dev/dev_build_test.sh || status=1

# The test builds against the real service (skipped with a message when the
# service has not been built).
echo "--- host end-to-end tests against the service (Xvfb)"
if [[ -x ${TESSARY_E2E_SERVER:-build/server/tessary-server} ]]; then
  bash scripts/test-host-e2e.sh || status=1
else
  echo "skipped: build/server/tessary-server is missing (make server)"
fi
exit $status
