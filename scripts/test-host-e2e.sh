#!/usr/bin/env bash
# End-to-end tests of the desktop program against the real service over
# HTTPS on loopback (API proxy and cookie jar, signed update and restart).
#
# Makes a test certificate authority, a server certificate and two minisign
# key pairs (outside the repository, as scripts/release.sh requires), then
# builds two test programs whose service origin, authority and update key
# are compiled in:
#   build/host-e2e       version of package.json, plus the tests
#   build/host-e2e-next  the same program as version 2.5.0, which the tests
#                        publish with scripts/release.sh
# bundles the account layer the tests load into the program's page, with the
# encryption test vectors Node's crypto makes (host/tests/e2e/page-modules.mjs),
# and runs the tests under Xvfb. Needs build/web, build/server/tessary-server
# and node_modules.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
port=${TESSARY_E2E_PORT:-47443}
next_version=2.5.0
web_dir=${TESSARY_WEB_DIR:-$repo/build/web}
server=${TESSARY_E2E_SERVER:-$repo/build/server/tessary-server}
build_dir=${TESSARY_HOST_E2E_BUILD:-build/host-e2e}
next_dir=${TESSARY_HOST_E2E_NEXT_BUILD:-build/host-e2e-next}
keys=${TESSARY_E2E_KEYS:-${XDG_CACHE_HOME:-$HOME/.cache}/tessary-e2e/$(printf %s "$repo" | sha256sum | cut -c1-12)}

die() { echo "test-host-e2e: $*" >&2; exit 1; }
[[ -f $web_dir/index.html ]] || die "$web_dir/index.html is missing; build the front end first (npm run build)"
[[ -x $server ]] || die "$server is missing; build the service first (make server)"
mkdir -p "$keys" && chmod 700 "$keys"

# Test authority and the loopback server's certificate.
if [[ ! -f $keys/server.crt ]] || ! openssl x509 -checkend 86400 -noout -in "$keys/server.crt" >/dev/null; then
  (
    cd "$keys" &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >ext.cnf &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
        -days 30 -subj '/CN=Tessary Test CA' &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
        -subj '/CN=127.0.0.1' &&
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 30 \
        -extfile ext.cnf
  ) >"$keys/openssl.log" 2>&1 || { cat "$keys/openssl.log" >&2; die "openssl failed"; }
fi
# The update-signing key pair of the test builds, and another one.
for name in signing other; do
  [[ -f $keys/$name.key ]] || minisign -G -W -p "$keys/$name.pub" -s "$keys/$name.key" >/dev/null ||
    die "minisign -G failed"
done
public_key=$(base64 -w0 "$keys/signing.pub")

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
configure() {
  local dir=$1; shift
  local gen=()
  [[ -f $dir/CMakeCache.txt ]] || gen=("${generator[@]}")
  cmake -S host -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
    -DTESSARY_WEB_DIR="$web_dir" -DTESSARY_SERVICE_ORIGIN="https://127.0.0.1:$port" \
    -DTESSARY_TEST_CA_FILE="$keys/ca.crt" -DTESSARY_UPDATE_KEY="$public_key" "$@" >/dev/null
}
configure "$build_dir" -DTESSARY_E2E_TESTS=ON -DTESSARY_VERSION_OVERRIDE= &&
  cmake --build "$build_dir" --target tessary-e2e-tests --parallel "$(nproc)" ||
  die "build of $build_dir failed"
configure "$next_dir" -DTESSARY_VERSION_OVERRIDE=$next_version &&
  cmake --build "$next_dir" --target tessary-automation --parallel "$(nproc)" ||
  die "build of $next_dir failed"

page_modules=$(realpath -m "$build_dir/page-modules")
node host/tests/e2e/page-modules.mjs "$page_modules" || die "bundling the page modules failed"

TESSARY_SOURCE_DIR=$repo TESSARY_WEB_DIR=$web_dir TESSARY_E2E_SERVER=$server \
  TESSARY_E2E_CA=$keys/ca.crt TESSARY_E2E_CERT=$keys/server.crt TESSARY_E2E_KEY=$keys/server.key \
  TESSARY_E2E_SIGNING_KEY=$keys/signing.key TESSARY_E2E_OTHER_KEY=$keys/other.key \
  TESSARY_E2E_SIGNING_PUBLIC_KEY=$public_key TESSARY_E2E_NEXT_PROGRAM=$repo/$next_dir/tessary-automation \
  TESSARY_E2E_PAGE_MODULES=$page_modules \
  timeout --kill-after=10 600 bash scripts/host-xvfb.sh "$build_dir/tessary-e2e-tests" --gtest_color=no "$@"
