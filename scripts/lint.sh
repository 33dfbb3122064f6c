#!/usr/bin/env bash
# The lint suite: ESLint and Prettier for the front end, clang-format and
# clang-tidy for the host and the service (both need their builds'
# compile_commands.json, written by scripts/build-host.sh and build-server.sh).
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
step() {
  local name=$1; shift
  if "$@"; then echo "lint: $name ok"; else echo "lint: $name FAILED"; status=1; fi
}

step eslint npx eslint --max-warnings 0 .
step prettier npm run --silent format:check

mapfile -t cxx < <(git ls-files 'host/*.cpp' 'host/*.h' 'server/*.cpp' 'server/*.h' 'common/*.h' 'common/*.cpp' 'bench/*.cpp')
step clang-format clang-format --dry-run --Werror "${cxx[@]}"

# Each project's own sources (not generated ones) from its compilation database.
sources() {
  python3 - "$1" <<'PY'
import json, os, sys
root = os.getcwd()
for entry in json.load(open(os.path.join(sys.argv[1], 'compile_commands.json'))):
    path = os.path.normpath(os.path.join(entry['directory'], entry['file']))
    if not path.startswith(os.path.join(root, 'build')):
        print(path)
PY
}
tidy() {
  local build=$1
  if [[ ! -f $build/compile_commands.json ]]; then echo "lint: $build/compile_commands.json is missing; build first" >&2; return 1; fi
  sources "$build" | sort -u | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null | grep -E "error:|warning:|note:" ; return "${PIPESTATUS[2]}"
}
step "clang-tidy host" tidy build/host
step "clang-tidy service" tidy build/server
exit $status
