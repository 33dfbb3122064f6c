#!/usr/bin/env bash
# Runs a command on a private Xvfb display with an isolated home:
#   scripts/host-xvfb.sh COMMAND [ARGS...]
# HOME, XDG_*_HOME and XDG_RUNTIME_DIR point into a temporary folder (also
# in TESSARY_TEST_TMP); Xvfb and the folder go away when the command ends.
# Set TESSARY_KEEP_TEST_TMP=1 to keep the folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-host.XXXXXX")
xvfb_pid=
cleanup() {
  # Ending Xvfb also ends any window the command left behind.
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  if [[ -n ${TESSARY_KEEP_TEST_TMP:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Several runs may share the machine: take the first display number whose
# lock Xvfb manages to claim.
display=
for n in $(seq 90 160); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$n ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$xvfb_pid" 2>/dev/null && [[ -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [[ -z $display ]]; then
  echo "host-xvfb: could not start Xvfb" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

mkdir -p "$work/home" && mkdir -m 700 "$work/runtime"
env -u WAYLAND_DISPLAY DISPLAY=":$display" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
  TESSARY_TEST_TMP="$work" "$@"
