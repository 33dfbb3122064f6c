#!/usr/bin/env bash
# Builds the service's Debian package with the front-end build in it:
#   build/server-package/tessary-server_<version>_<arch>.deb
# Usage: scripts/package-server.sh [--web DIR]   (DIR: an existing front-end
# build to carry instead of building one with npm run build)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build_dir=${TESSARY_SERVER_BUILD:-build/server}
out=${TESSARY_SERVER_PACKAGE_DIR:-build/server-package}
web=""
while (($#)); do
  case $1 in
    --web) web=$(realpath "$2"); shift 2 ;;
    *) echo "package-server: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z $web ]]; then
  npm run build >/dev/null
  web=$repo/build/web
fi
[[ -f $web/index.html ]] || { echo "package-server: no front-end build at $web" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && [[ ! -f $build_dir/CMakeCache.txt ]] && generator=(-G Ninja)
cmake -S server -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSARY_WEB_DIR="$web" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
rm -rf "$out"
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/tessary-server_*.deb
