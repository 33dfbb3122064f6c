#!/usr/bin/env bash
# Account figures in the desktop program's WebKitGTK: key derivation
# (PBKDF2-SHA-256, 600,000 iterations), sealing and uploading and downloading
# and opening a 10-year copy, and a 10-year merge with 10% of the days changed
# on the server, through api_proxy against the real service over HTTPS on
# loopback. The Chromium figures are bench/sync.bench.ts. Uses the end-to-end
# test build (scripts/test-host-e2e.sh builds it). Written to
# bench/results/sync-page.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench/results
TESSARY_E2E_BENCH=$PWD/bench/results/sync-page.txt bash scripts/test-host-e2e.sh --gtest_filter='SyncBench.*'
