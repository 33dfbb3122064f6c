#!/usr/bin/env bash
# Proxy overhead as the page sees it: GET /api/auth/me made by the page
# through api_proxy and directly with fetch, against the real service over
# HTTPS on loopback (median and p99). Uses the end-to-end test build
# (scripts/test-host-e2e.sh builds it). Written to bench/results/proxy-page.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench/results
TESSARY_E2E_BENCH=$PWD/bench/results/proxy-page.txt bash scripts/test-host-e2e.sh --gtest_filter='ProxyBench.*'
