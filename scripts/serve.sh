#!/usr/bin/env bash
# Runs the service locally: SQLite, plain HTTP on 127.0.0.1, the front end from
# build/web, mail into build/serve/outbox. Expects scripts/build-server.sh and
# the front-end build to have run (make serve does both).
set -euo pipefail
cd "$(dirname "$0")/.."
state=build/serve
mkdir -p "$state/releases"
port=${TESSARY_LISTEN_PORT:-8080}
export TESSARY_LISTEN_ADDRESS=${TESSARY_LISTEN_ADDRESS:-127.0.0.1}
export TESSARY_LISTEN_PORT=$port
export TESSARY_PUBLIC_ORIGIN=${TESSARY_PUBLIC_ORIGIN:-http://127.0.0.1:$port}
export TESSARY_DATABASE=${TESSARY_DATABASE:-sqlite:$state/tessary.db}
export TESSARY_WEB_DIR=${TESSARY_WEB_DIR:-build/web}
export TESSARY_RELEASES_DIR=${TESSARY_RELEASES_DIR:-$state/releases}
export TESSARY_OUTBOX_DIR=${TESSARY_OUTBOX_DIR:-$state/outbox}
export TESSARY_SECRET_FILE=${TESSARY_SECRET_FILE:-$state/secret.key}
echo "Tessary service: open $TESSARY_PUBLIC_ORIGIN/ (mail goes to $TESSARY_OUTBOX_DIR; Ctrl-C stops)"
exec build/server/tessary-server "$@"
