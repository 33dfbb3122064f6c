#!/usr/bin/env bash
# The service origin a program is built for: the configure step refuses
# plain http to another machine, and scripts/release.sh builds for the
# https origin it is given and refuses any other before building anything.
#
# Usage: origin_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "--- the origin check, case by case"
# origin | accepted (1) or refused (0)
while read -r origin accepted; do
  out=$(cmake -DORIGIN="$origin" -P "$src/host/cmake/service_origin.cmake" 2>&1)
  status=$?
  if [[ $accepted == 1 && $status != 0 ]]; then fail "$origin refused: $out"; fi
  if [[ $accepted == 0 && $status == 0 ]]; then fail "$origin accepted"; fi
done <<'CASES'
https://tessary.example 1
https://tessary.example:8443 1
http://127.0.0.1:8080 1
http://127.8.9.10 1
http://localhost:5173 1
http://[::1]:8080 1
http://tessary.example 0
http://192.168.1.10:8080 0
http://10.0.0.1 0
http://127.0.0.1.evil.example 0
http://localhost.evil.example 0
http://127.0.0.1@evil.example 0
http://localhost:8080@evil.example 0
https://tessary.example/ 0
https://tessary.example/api 0
ftp://tessary.example 0
tessary.example 0
CASES

echo "--- a configure with an http origin on the network fails with the reason"
out=$(cmake -S "$src/host" -B "$work/configure" -DTESSARY_BUILD_TESTS=OFF \
        -DTESSARY_WEB_DIR="$src/host/tests/fixture-web" -DTESSARY_SERVICE_ORIGIN=http://tessary.example 2>&1)
status=$?
[[ $status != 0 ]] || fail "configure with http://tessary.example succeeded"
grep -q "is plain http to another" <<<"$out" || fail "configure gave no reason: $out"
[[ ! -f $work/configure/build.ninja && ! -f $work/configure/Makefile ]] || fail "configure generated a build"

# release.sh runs from a copy of the tree where the build tools only record
# their arguments: npm and cmake on PATH, setup.sh in the copy.
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin"
cp "$src/scripts/release.sh" "$tree/scripts/"
cp "$src/package.json" "$tree/"
printf '#!/usr/bin/env bash\necho setup >>"%s/calls"\n' "$work" >"$tree/scripts/setup.sh"
printf '#!/usr/bin/env bash\necho "npm $*" >>"%s/calls"\n' "$work" >"$work/bin/npm"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$work/calls"
if [[ \$1 == --build ]]; then
  cp /bin/true "\$2/tessary"
else
  while ((\$#)); do [[ \$1 == -B ]] && { mkdir -p "\$2"; printf 'TESSARY_UPDATE_KEY:STRING=%s\n' "\$(base64 -w0 "$work/key.pub")" >"\$2/CMakeCache.txt"; }; shift; done
fi
STUB
chmod +x "$work/bin/npm" "$work/bin/cmake"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null || fail "minisign -G"

release() { PATH="$work/bin:$PATH" TESSARY_RELEASE_BUILD="$work/build" bash "$tree/scripts/release.sh" \
              --key "$work/key.sec" --releases "$work/releases" "$@"; }

echo "--- release.sh refuses anything but https, before building"
for origin in http://tessary.example http://127.0.0.1:8080 ftp://tessary.example https://tessary.example/path \
              "https://a.example@evil.example"; do
  rm -f "$work/calls"
  out=$(release --origin "$origin" 2>&1)
  status=$?
  [[ $status != 0 ]] || fail "release.sh --origin $origin succeeded"
  grep -q "must be an https service origin" <<<"$out" || fail "release.sh --origin $origin: $out"
  [[ ! -e $work/calls && ! -e $work/build && ! -e $work/releases ]] || fail "release.sh --origin $origin built or published"
done

echo "--- release.sh builds the program for its https origin"
rm -f "$work/calls"
out=$(release --origin https://tessary.example/ 2>&1) || fail "release.sh --origin https://tessary.example: $out"
grep -qE -- "-DTESSARY_SERVICE_ORIGIN=https://tessary.example( |$)" "$work/calls" \
  || fail "the build was not configured for the origin: $(cat "$work/calls")"
grep -q '"url": "https://tessary.example/updates/linux-' "$work"/releases/linux-*/latest.json \
  || fail "the manifest does not point at the origin"

if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
