#!/usr/bin/env bash
# Service figures with wrk: requests per second and p50/p99 latency for
# GET /api/auth/me and for the upload and download of a 10-year sealed copy,
# at 1, 10 and 100 clients, on SQLite and PostgreSQL; then two processes on one
# PostgreSQL against one. Plain HTTP on loopback, as behind a reverse proxy.
# Written to bench/results/server.md. Expects scripts/build-server.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
bin=$root/build/server/tessary-server
out=$root/bench/results/server.md
seconds=${BENCH_SECONDS:-5}
mkdir -p bench/results
work=$(mktemp -d /tmp/tessary-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -f $work/pg/PG_VERSION ]]; then $as /usr/lib/postgresql/15/bin/pg_ctl -D "$work/pg" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

as=""
[[ $(id -u) -eq 0 ]] && as="runuser -u nobody --"

# A 10-year sealed copy: ~3650 observations sealed and base64-encoded, with its share copy.
python3 - "$work/copy.json" <<'PY'
import base64, json, os, sys
obs = [{"id": i, "date": "2016-01-01", "cycleId": i // 30, "bleeding": None, "mucusStretch": "10",
        "mucusCharacteristics": ["C", "K"], "frequency": "X2", "isPeakDay": False, "intercourse": False,
        "stamp": "white-baby", "notes": "a short note", "updatedAt": "2026-01-01T00:00:00.000Z"} for i in range(3650)]
plain = json.dumps({"observations": obs, "cycles": [{"id": i, "startDate": "2016-01-01", "length": 30} for i in range(122)], "settings": {}})
seal = lambda n: base64.b64encode(os.urandom(12)).decode() + ":" + base64.b64encode(os.urandom(n + 16)).decode()
json.dump({"encryptedData": seal(len(plain)), "shareData": seal(len(plain) * 9 // 10)}, open(sys.argv[1], "w"))
PY
copy_size=$(stat -c %s "$work/copy.json")

pg_url=""
if [[ -x /usr/lib/postgresql/15/bin/initdb ]]; then
  mkdir -p "$work/pg"
  [[ -n $as ]] && chown nobody "$work/pg"
  pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  if $as /usr/lib/postgresql/15/bin/initdb -D "$work/pg" -U tessary -A trust -E UTF8 >/dev/null 2>&1 &&
     $as /usr/lib/postgresql/15/bin/pg_ctl -D "$work/pg" -l "$work/pg/log" -w -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null; then
    pg_url="postgresql://tessary@127.0.0.1:$pg_port/postgres"
  fi
fi

start_service() {  # name database port
  local dir=$work/$1
  mkdir -p "$dir"
  TESSARY_DATABASE=$2 TESSARY_LISTEN_PORT=$3 TESSARY_WEB_DIR=$dir TESSARY_OUTBOX_DIR=$dir/outbox \
  TESSARY_SECRET_FILE=$work/secret.key TESSARY_THREADS=128 TESSARY_DATABASE_CONNECTIONS=4 \
  TESSARY_LOGIN_LIMIT_PER_ADDRESS=100000 TESSARY_LOGIN_LIMIT_PER_ACCOUNT=100000 \
    "$bin" >"$dir.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$3/api/auth/me" && return; sleep 0.05; done
  echo "service $1 did not start" >&2; cat "$dir.log" >&2; exit 1
}

sign_in() {  # port email -> cookie (registers, uploads the copy once)
  curl -s -c "$work/jar" -H 'Content-Type: application/json' \
    -d "{\"firstName\":\"Bench\",\"email\":\"$2\",\"password\":\"correct horse\"}" "http://127.0.0.1:$1/api/auth/register" >/dev/null
  curl -s -b "$work/jar" -H 'Content-Type: application/json' --data-binary @"$work/copy.json" "http://127.0.0.1:$1/api/sync/upload" >/dev/null
  awk '$6 == "tessary_session" { print $7 }' "$work/jar"
}

load() {  # port clients method path [body [seconds]]
  local threads=$(( $2 < 2 ? 1 : 2 ))
  BENCH_COOKIE=$cookie BENCH_METHOD=$3 BENCH_BODY=${5:-} \
    wrk -t"$threads" -c"$2" -d"${6:-$seconds}s" --timeout 30s -s bench/server/report.lua "http://127.0.0.1:$1$4" | grep '^RESULT'
}

row() {  # label result-line
  read -r _ n rps p50 p99 errors <<<"$2"
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$rps" "$p50" "$p99" "$n" "$errors" | tee -a "$out"
}

{
  echo "# Service benchmark, $(date -u +%F), $(nproc) cores, ${seconds} s per run"
  echo
  echo "Sealed copy: $((copy_size / 1024)) KiB (10 years of days and its share copy). Plain HTTP on loopback."
  echo
  echo "| Run | req/s | p50 ms | p99 ms | requests | errors |"
  echo "|---|---|---|---|---|---|"
} | tee "$out"

port=18900
for backend in sqlite postgresql; do
  if [[ $backend == sqlite ]]; then db="sqlite:$work/bench.db"; else
    [[ -n $pg_url ]] || { echo "| postgresql: could not start, skipped | | | | | |" | tee -a "$out"; continue; }
    db=$pg_url
  fi
  port=$((port + 1))
  start_service "$backend" "$db" "$port"
  cookie=$(sign_in "$port" "bench-$backend@example.org")
  for clients in 1 10 100; do
    row "$backend me c=$clients" "$(load "$port" "$clients" GET /api/auth/me)"
    row "$backend download c=$clients" "$(load "$port" "$clients" GET /api/sync/download)"
    # 100 uploads of a few MB each take longer than one short run: give them 4 runs' time.
    duration=$seconds; ((clients == 100)) && duration=$((seconds * 4))
    row "$backend upload c=$clients" "$(load "$port" "$clients" POST /api/sync/upload "$work/copy.json" "$duration")"
  done
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
done

if [[ -n $pg_url ]]; then
  start_service one "$pg_url" 18950
  start_service two "$pg_url" 18951
  cookie=$(curl -s -c "$work/jar2" -H 'Content-Type: application/json' \
    -d '{"email":"bench-postgresql@example.org","password":"correct horse"}' http://127.0.0.1:18950/api/auth/login >/dev/null;
    awk '$6 == "tessary_session" { print $7 }' "$work/jar2")
  for what in "me GET /api/auth/me" "download GET /api/sync/download"; do
    read -r name method path <<<"$what"
    row "postgresql one process $name c=100" "$(load 18950 100 "$method" "$path")"
    # Both processes under load at once, 50 clients each; figures summed (req/s) and the worse latency.
    load 18950 50 "$method" "$path" >"$work/a" &
    first=$!
    load 18951 50 "$method" "$path" >"$work/b"
    wait "$first"
    read -r _ n1 r1 p501 p991 e1 <"$work/a"; read -r _ n2 r2 p502 p992 e2 <"$work/b"
    row "postgresql two processes $name c=50+50" "RESULT $((n1 + n2)) $(python3 -c "print(round($r1+$r2,1), max($p501,$p502), max($p991,$p992))") $((e1 + e2))"
  done
fi
echo "written to $out"
