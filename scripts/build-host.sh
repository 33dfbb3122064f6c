#!/usr/bin/env bash
# Builds the desktop host into build/host: the asset table from build/web,
# build/host/tessary, build/host/tessary-automation (WebKit automation on,
# for the window tests) and the host tests.
set -euo pipefail
cd "$(dirname "$0")/.."

web_dir=${TESSARY_WEB_DIR:-$PWD/build/web}
if [[ ! -f $web_dir/index.html ]]; then
  echo "build-host: $web_dir/index.html is missing; build the front end first (npm run build)" >&2
  exit 1
fi
build_dir=${TESSARY_HOST_BUILD:-build/host}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S host -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSARY_WEB_DIR="$web_dir"
else
  cmake -S host -B "$build_dir" -DTESSARY_WEB_DIR="$web_dir" >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)"
