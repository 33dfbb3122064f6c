#!/usr/bin/env bash
# Attacks on the built service (bench/server/attacks.py): 64 slow unfinished
# upload bodies while GET /api/auth/me is timed, four parallel 24 MB sign-in
# bodies, and 100,000-level nested JSON. Peak memory is the process's VmHWM.
# Written to bench/results/server-attacks.md. Also run at the end of bench/server.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/server/tessary-server ]] || bash scripts/build-server.sh >/dev/null
mkdir -p bench/results
python3 bench/server/attacks.py "$PWD/build/server/tessary-server" bench/results/server-attacks.md
echo "written to bench/results/server-attacks.md"
