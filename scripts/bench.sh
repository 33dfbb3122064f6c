#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (also written to bench/results/).
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench/results
status=0
echo "==== web benchmarks"
npx vitest run --project bench --reporter=verbose || status=1
for b in bench/*.sh; do
  [[ -e $b ]] || continue
  echo "==== $b"; bash "$b" || status=1
done
exit $status
