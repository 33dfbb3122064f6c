#!/usr/bin/env bash
# Runs every test suite; keeps going after a failure and reports each suite.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
passed=0
suite() {
  local name=$1; shift
  echo "==== $name"
  if "$@"; then echo "==== $name: ok"; passed=$((passed + 1)); else echo "==== $name: FAILED"; failed+=("$name"); fi
}

# The service suite needs no display or browser: it runs beside the others,
# its output kept in a log and shown when it ends.
logs=build/test-logs
mkdir -p "$logs"
timeout --kill-after=10 600 build/server/tessary-server-tests --gtest_brief=1 --gtest_color=no >"$logs/service.log" 2>&1 &
service_pid=$!

typecheck() { npx tsc --noEmit -p tsconfig.json && npx tsc --noEmit -p tsconfig.core.json; }
suite "typecheck" typecheck
suite "layers" node scripts/check-layers.mjs
suite "messages" node scripts/check-messages.mjs
suite "lint" bash scripts/lint.sh
suite "web unit" npx vitest run --project unit
suite "web e2e" npx vitest run --project e2e
suite "host" bash scripts/test-host.sh
service_result() { wait "$service_pid"; local rc=$?; cat "$logs/service.log"; return $rc; }
suite "service" service_result
# After the service suite: it reconfigures the service's build for packaging.
suite "service package" bash server/tests/packaging_test.sh

echo "suites: $passed passed, ${#failed[@]} failed"
if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
