#!/usr/bin/env bash
# Service figures (wrk): see bench/server/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-server.sh >/dev/null
exec bash bench/server/run.sh
