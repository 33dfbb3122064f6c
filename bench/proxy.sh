#!/usr/bin/env bash
# Host-side proxy overhead: api_proxy against a direct libcurl request to the
# same loopback service. Printed and written to bench/results/proxy.txt.
# Expects scripts/build-host.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSARY_HOST_BUILD:-build/host}
mkdir -p bench/results
TESSARY_BENCH_OUT=$PWD/bench/results/proxy.txt "$build_dir/src/net/tessary-proxy-bench"
