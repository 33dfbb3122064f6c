#!/usr/bin/env bash
# Service figures (wrk): see bench/server/run.sh; then the attacks of bench/server-attacks.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-server.sh >/dev/null
bash bench/server/run.sh
exec bash bench/server-attacks.sh
