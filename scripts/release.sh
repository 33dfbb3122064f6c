#!/usr/bin/env bash
# Publishes a release of the desktop program for this processor in the
# releases directory that the service serves under /updates/:
#
#   RELEASES/linux-ARCH/tessary-VERSION-linux-ARCH.br          the update package
#   RELEASES/linux-ARCH/tessary-VERSION-linux-ARCH.br.minisig  its signature
#   RELEASES/linux-ARCH/tessary_VERSION_DEBARCH.deb            the Debian package
#   RELEASES/linux-ARCH/latest.json                            the manifest, written last
#
# The update package is the program's executable compressed with Brotli,
# signed with minisign. The secret key must live outside this repository.
#
# Usage:
#   scripts/release.sh --key SECRET_KEY --releases DIR --origin https://SERVICE [--notes TEXT]
#     builds the program for https://SERVICE (its TESSARY_SERVICE_ORIGIN);
#     any other scheme is refused
#   scripts/release.sh ... --program PATH --version X.Y.Z   (publish a program built elsewhere)
#   --public-key BASE64   the key the installed programs verify with
#                         (default: the one built into this build)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

key="" releases="" origin="" notes="" program="" version="" public_key=""
build_dir=${TESSARY_RELEASE_BUILD:-build/release}
while (($#)); do
  case $1 in
    --key) key=$2; shift 2 ;;
    --releases) releases=$2; shift 2 ;;
    --origin) origin=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --public-key) public_key=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "release: unknown option $1" >&2; usage ;;
  esac
done
[[ -n $key && -n $releases && -n $origin ]] || usage
# The program sends passwords and its sign-in cookie to this origin, and
# the manifest points the installed programs at it: https only.
[[ $origin =~ ^https://[^/?#@[:space:]]+$ ]] \
  || die "--origin must be an https service origin such as https://service.example, not $origin"
[[ -f $key ]] || die "no secret key at $key"
case $(realpath "$key") in
  "$repo"/*) die "the secret key must not be kept inside the repository ($key)" ;;
esac
for tool in minisign brotli node; do
  command -v $tool >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

case $(uname -m) in
  x86_64|amd64) arch=x86_64 ;;
  aarch64|arm64) arch=aarch64 ;;
  *) die "unsupported processor $(uname -m)" ;;
esac

if [[ -z $program ]]; then
  [[ -z $version ]] || die "--version goes with --program; a build takes its version from package.json"
  version=$(sed -n 's/^  "version": "\([^"]*\)".*/\1/p' package.json)
  bash scripts/setup.sh
  npm run build
  generator=()
  [[ -f $build_dir/CMakeCache.txt ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
  # Built for the service it is published on; a cached origin from an
  # earlier run is replaced.
  cmake -S host -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
    -DTESSARY_WEB_DIR="$repo/build/web" -DTESSARY_SERVICE_ORIGIN="$origin" >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
  program=$build_dir/tessary
  [[ -n $public_key ]] || public_key=$(sed -n 's/^TESSARY_UPDATE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
else
  [[ -n $version ]] || die "--program needs --version"
  [[ -n $public_key ]] || die "--program needs --public-key (the key the installed programs carry)"
fi
[[ -x $program ]] || die "no program at $program"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] || die "$version is not a semantic version"

out=$releases/linux-$arch
name=tessary-$version-linux-$arch.br
[[ ! -e $out/$name ]] || die "$out/$name exists already; a version is published once"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Package: the stripped program, compressed.
cp "$program" "$work/tessary"
strip --strip-unneeded "$work/tessary"
brotli --quality=11 --stdout "$work/tessary" >"$work/$name"

# Sign, then check the signature with the key the installed programs carry.
minisign -S -s "$key" -m "$work/$name" -x "$work/$name.minisig" -t "file:$name version:$version"
base64 -d <<<"$public_key" >"$work/update.pub" 2>/dev/null || die "--public-key is not Base64"
minisign -V -q -p "$work/update.pub" -m "$work/$name" -x "$work/$name.minisig" \
  || die "the signature does not verify with the public key built into the program; wrong secret key?"

# The Debian package, when this script built the program.
if [[ -f $build_dir/CPackConfig.cmake && $program == "$build_dir/tessary" ]]; then
  cpack --config "$build_dir/CPackConfig.cmake" -B "$work/deb" >/dev/null
  cp "$work"/deb/*.deb "$out/"
fi

cp "$work/$name" "$work/$name.minisig" "$out/"
NAME=$name VERSION=$version NOTES=$notes URL="$origin/updates/linux-$arch/$name" PLATFORM=linux-$arch \
  SIGNATURE=$(base64 -w0 "$work/$name.minisig") node -e '
    const e = process.env;
    const manifest = { version: e.VERSION, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z") };
    if (e.NOTES) manifest.notes = e.NOTES;
    manifest.platforms = { [e.PLATFORM]: { url: e.URL, signature: e.SIGNATURE } };
    process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");' >"$out/latest.json.tmp"
mv "$out/latest.json.tmp" "$out/latest.json"
echo "release: published $version for linux-$arch in $out ($(stat -c %s "$out/$name") bytes)"
