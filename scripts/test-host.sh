#!/usr/bin/env bash
# Runs the host tests: unit tests, then the real program under a private
# Xvfb display with an isolated home. Expects scripts/build-host.sh first.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}

status=0
echo "--- host unit tests"
ctest --test-dir "$build_dir" --output-on-failure --timeout 120 || status=1

work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-host-tests.XXXXXX")
xvfb_pid=
cleanup() {
  # Everything started here runs in this session's process group or under
  # the display; ending Xvfb ends any window left behind.
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [[ -n ${TESSARY_KEEP_TEST_TMP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free display number: no lock file and no socket.
display=
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
if [[ -z $display ]]; then echo "test-host: no free X display number" >&2; exit 1; fi
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "test-host: Xvfb failed:"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done

mkdir -p "$work/home" && mkdir -m 700 "$work/runtime"
echo "--- host window tests (Xvfb :$display)"
screens=$build_dir/screenshots
mkdir -p "$screens"
env -u WAYLAND_DISPLAY DISPLAY=":$display" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
  TESSARY_TEST_TMP="$work" TESSARY_SCREENSHOT_DIR="$screens" \
  timeout --kill-after=10 600 "$build_dir/tessary-window-tests" --gtest_color=no || status=1
echo "screenshots: $screens"
exit $status
