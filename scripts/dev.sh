#!/usr/bin/env bash
# make dev: Vite's development server (hot reload) and the development build
# of the desktop program, which loads it. /api goes to the local service of
# `make serve` (TESSARY_API_ORIGIN, default http://127.0.0.1:8080): start it
# in another terminal to use an account. Closing the window stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
cmake --build "$build_dir" --target tessary-dev --parallel "$(nproc)"
dev_server=$(sed -n 's/^TESSARY_DEV_SERVER:STRING=//p' "$build_dir/CMakeCache.txt")

npx vite --clearScreen false &
vite_pid=$!
trap 'kill $vite_pid 2>/dev/null' EXIT
for _ in $(seq 300); do
  curl -sf -o /dev/null "http://$dev_server/" && break
  kill -0 "$vite_pid" 2>/dev/null || { echo "dev: the development server did not start" >&2; exit 1; }
  sleep 0.1
done
"$build_dir/tessary-dev"
