#!/usr/bin/env bash
# The development build (make dev) loads its pages from the development
# server on loopback and gives them the host bridge; the shipped program
# names no such server. Expects scripts/build-host.sh to have run.
set -uo pipefail
cd "$(dirname "$0")/../../.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
fail() { echo "dev build: $*" >&2; exit 1; }

dev_server=$(sed -n 's/^TESSARY_DEV_SERVER:STRING=//p' "$build_dir/CMakeCache.txt")
[[ -n $dev_server ]] || fail "TESSARY_DEV_SERVER is not in $build_dir/CMakeCache.txt"
grep -qF "$dev_server" "$build_dir/tessary" && fail "the shipped program names the development server $dev_server"
cmake --build "$build_dir" --target tessary-dev --parallel "$(nproc)" >/dev/null || fail "tessary-dev does not build"

www=$(mktemp -d)
trap 'kill $server_pid 2>/dev/null; rm -rf "$www"' EXIT
# Stands in for the development server: its page asks for a path that says
# whether the host bridge reached it.
cat >"$www/index.html" <<'HTML'
<!doctype html><title>dev</title>
<script>fetch('/bridge-' + (typeof window.__TESSARY__ === 'object' ? 'present' : 'absent'));</script>
HTML
python3 -m http.server --bind "${dev_server%:*}" "${dev_server##*:}" --directory "$www" >"$www/log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q "Serving HTTP" "$www/log" && break; sleep 0.1; done

timeout --kill-after=5 90 bash scripts/host-xvfb.sh bash -c '
  "$1" & program=$!
  for _ in $(seq 600); do grep -q "GET /bridge-" "$2" && break; sleep 0.1; done
  kill $program; wait $program 2>/dev/null; true' _ "$PWD/$build_dir/tessary-dev" "$www/log"
grep -q '"GET / HTTP' "$www/log" || { cat "$www/log"; fail "the page was not loaded from http://$dev_server/"; }
grep -q '"GET /bridge-present' "$www/log" || { cat "$www/log"; fail "the page did not get the host bridge"; }
echo "dev build: loads http://$dev_server/ with the host bridge; the shipped program does not name it"
