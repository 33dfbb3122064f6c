#!/usr/bin/env bash
# Builds the service and its tests into build/server.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_SERVER_BUILD:-build/server}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S server -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build_dir" --parallel "$(nproc)"
