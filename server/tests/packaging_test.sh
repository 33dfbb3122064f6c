#!/usr/bin/env bash
# Builds the service's .deb (scripts/package-server.sh) and reads it back: its
# files, owners and modes, control fields and maintainer scripts, the systemd
# unit (systemd-analyze), and the packaged program started with the packaged
# settings, its system calls checked against the unit's filter.
# Usage: server/tests/packaging_test.sh   (uses build/web when it holds a front-end build)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
pid=""
cleanup() {  # the program, also when it runs under strace
  # shellcheck disable=SC2046 # one pid a word
  [[ -z $pid ]] || kill $(ps -o pid= --ppid "$pid") "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "packaging: $*" >&2; exit 1; }

web_args=()
[[ -f build/web/index.html ]] && web_args=(--web build/web)
TESSARY_SERVER_PACKAGE_DIR=$work/deb bash scripts/package-server.sh "${web_args[@]}" >/dev/null
deb=$(ls "$work"/deb/tessary-server_*.deb)

# Files: only these, owned by root, none setuid or writable by others.
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$contents")
expect() {  # mode path
  grep -qxF -e "$1 root/root $2" <<<"$files" || fail "$2 missing or not $1 root/root: $(grep -e " $2\$" <<<"$files" || true)"
}
expect -rwxr-xr-x ./usr/bin/tessary-server
expect -rw-r--r-- ./lib/systemd/system/tessary-server.service
expect -rw-r--r-- ./etc/tessary-server/config.json
expect -rw-r--r-- ./usr/share/tessary-server/web/index.html
expect -rw-r--r-- ./usr/share/tessary-server/web/shared.html
extra=$(awk '{ print $3 }' <<<"$files" | grep -v -e '^./usr/bin/tessary-server$' -e '^./lib/systemd/system/tessary-server.service$' \
  -e '^./etc/tessary-server/config.json$' -e '^./usr/share/tessary-server/web/' -e '^./usr/share/doc/tessary-server/' || true)
[[ -z $extra ]] || fail "unexpected files in the package: $extra"
bad=$(awk '$2 != "root/root" || $1 ~ /^-..[sS]|^-.....[sS]|^........w/ { print }' <<<"$files")
[[ -z $bad ]] || fail "files not root-owned, setuid/setgid or writable by others: $bad"

# Control fields.
info=$(dpkg-deb -I "$deb")
version=$(sed -n 's/^  "version": "\([^"]*\)".*/\1/p' package.json)
grep -qx ' Package: tessary-server' <<<"$info" || fail "package name"
grep -qx " Version: $version" <<<"$info" || fail "package version is not $version"
grep -qx " Architecture: $(dpkg --print-architecture)" <<<"$info" || fail "architecture"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for lib in adduser libsodium23 libsqlite3-0 'libpqxx-[0-9.]*' 'libcurl[0-9a-z-]*' 'libstdc\+\+6'; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -e "$deb" "$work/control"
[[ $(cat "$work/control/conffiles") == /etc/tessary-server/config.json ]] || fail "conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  [[ -x $work/control/$script ]] || fail "maintainer script $script missing or not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
  if command -v shellcheck >/dev/null; then shellcheck -s sh "$work/control/$script" || fail "shellcheck refused $script"; fi
done

# The unit, the settings and the maintainer scripts agree on user and paths.
dpkg-deb -x "$deb" "$work/root"
unit=$work/root/lib/systemd/system/tessary-server.service
config=$work/root/etc/tessary-server/config.json
key() { sed -n "s/^$1=//p" "$unit"; }
user=$(key User)
[[ -n $user && $user != root ]] || fail "the unit must name a system user, not '${user}'"
grep -q "adduser --system .* $user\$" "$work/control/postinst" || fail "postinst does not create the user $user"
state=/var/lib/$(key StateDirectory)
[[ $(key StateDirectoryMode) == 0700 ]] || fail "state directory mode is not 0700"
[[ $(key WorkingDirectory) == "$state" ]] || fail "WorkingDirectory is not $state"
key ReadWritePaths | grep -qx "$state" || fail "ReadWritePaths is not the state directory"
for setting in NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes Restart=on-failure \
  'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
read -r exe _ config_path <<<"$(key ExecStart)"
[[ -x $work/root$exe ]] || fail "ExecStart names $exe, which the package does not hold"
[[ $config_path == /etc/tessary-server/config.json ]] || fail "ExecStart reads $config_path"
python3 - "$config" "$state" <<'PY' || fail "the packaged settings do not fit the unit"
import json, sys
c, state = json.load(open(sys.argv[1])), sys.argv[2]
bad = [k for k in ("secretFile", "outboxDir", "releasesDir") if not c[k].startswith(state + "/")]
if not c["database"].startswith("sqlite:" + state + "/"): bad.append("database")
if c["webDir"] != "/usr/share/tessary-server/web": bad.append("webDir")
if c["listenAddress"] != "127.0.0.1": bad.append("listenAddress")
if bad: sys.exit("settings outside the unit's places: " + ", ".join(bad))
PY

if command -v systemd-analyze >/dev/null; then
  # verify reads ExecStart's program, so point it at the unpacked one.
  sed "s#^ExecStart=$exe#ExecStart=$work/root$exe#" "$unit" >"$work/tessary-server.service"
  report=$(systemd-analyze verify "$work/tessary-server.service" 2>&1) || fail "systemd-analyze verify: $report"
  [[ -z $report ]] || fail "systemd-analyze verify: $report"
  exposure=$(systemd-analyze security --offline=yes "$work/tessary-server.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [[ -n $exposure ]] || fail "systemd-analyze security gave no exposure level"
  python3 -c "import sys; sys.exit(0 if $exposure <= 2.0 else 1)" || fail "the unit's exposure level is $exposure (at most 2.0)"
else
  echo "packaging: systemd-analyze missing, unit checked by its keys only"
fi

# The packaged program starts with the packaged settings (paths moved into the
# work folder), as a user other than root like under the unit. Under strace, the
# system calls of a sign-up, an upload, a download, a reset mail and a page must
# all pass the unit's SystemCallFilter.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/state"
chmod 755 "$work"
as=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$work/state"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
trace=()
command -v strace >/dev/null && command -v systemd-analyze >/dev/null && trace=(strace -f -qq -o "$work/state/trace")
TESSARY_LISTEN_PORT=$port TESSARY_DATABASE=sqlite:$work/state/tessary.db TESSARY_SECRET_FILE=$work/state/secret.key \
TESSARY_OUTBOX_DIR=$work/state/outbox TESSARY_RELEASES_DIR=$work/state/releases \
TESSARY_WEB_DIR=$work/root/usr/share/tessary-server/web \
  "${as[@]}" "${trace[@]}" "$work/root$exe" --config "$config" >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/api/auth/me" && break; sleep 0.05; done
call() {  # method path [body] -> status
  curl -s -o /dev/null -w '%{http_code}' -b "$work/jar" -c "$work/jar" -X "$1" -H 'Content-Type: application/json' \
    ${3:+-d "$3"} "http://127.0.0.1:$port$2" || true
}
[[ $(call GET /api/auth/me) == 401 ]] || fail "the packaged program does not answer: $(cat "$work/service.log")"
[[ $(call POST /api/auth/register '{"firstName":"Ann","email":"ann@example.org","password":"correct horse"}') == 200 ]] ||
  fail "sign-up failed: $(cat "$work/service.log")"
[[ $(call POST /api/sync/upload '{"encryptedData":"aXY=:c2VhbGVk"}') == 200 ]] || fail "upload failed"
[[ $(call GET /api/sync/download) == 200 ]] || fail "download failed"
[[ $(call POST /api/auth/forgot-password '{"email":"ann@example.org"}') == 200 ]] || fail "reset mail failed"
grep -q '<html' <(curl -s "http://127.0.0.1:$port/") || fail "the packaged program does not serve the packaged front end"
if ((${#trace[@]})); then
  program=$(ps -o pid= --ppid "$pid" | tr -d ' ')
  kill "$program"
  wait "$pid" || true
  pid=""
  python3 - "$work/state/trace" "$(key SystemCallFilter)" <<'PY' || fail "the unit's SystemCallFilter refuses calls the program makes"
import re, subprocess, sys
groups = {}
def expand(name):
    if not name.startswith("@"):
        return {name}
    if name not in groups:
        out = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True, check=True).stdout
        items = [l.strip() for l in out.splitlines()[1:] if l.strip() and not l.strip().startswith("#")]
        groups[name] = set().union(*map(expand, items))
    return groups[name]
allowed = set()
for line in sys.argv[2].splitlines():  # an allow list; a "~" line removes its names
    deny = line.startswith("~")
    names = set().union(*map(expand, line.lstrip("~").split()))
    allowed = allowed - names if deny else allowed | names
used = {m.group(1) for l in open(sys.argv[1]) if (m := re.match(r"\d+\s+([a-z0-9_]+)\(", l))}
refused = sorted(used - allowed)
if refused:
    sys.exit("refused: " + " ".join(refused))
PY
fi
echo "packaging: $(basename "$deb") $(stat -c %s "$deb") bytes"
