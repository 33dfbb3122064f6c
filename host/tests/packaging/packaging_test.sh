#!/usr/bin/env bash
# Installs the built host into a temporary prefix and checks that the program,
# desktop entry, icons and metainfo land in the freedesktop places and pass
# their validators; then builds the .deb and reads it back.
set -euo pipefail
build_dir=$1
id=app.tessary.Tessary
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "packaging: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

[[ -x $prefix/bin/tessary ]] || fail "bin/tessary missing or not executable"
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[[ -f $desktop ]] || fail "desktop entry missing"
[[ -f $metainfo ]] || fail "metainfo missing"
[[ -f $prefix/share/icons/hicolor/scalable/apps/$id.svg ]] || fail "scalable icon missing"
for size in 16 24 32 48 64 128 256 512; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ -f $icon ]] || fail "icon ${size}x${size} missing"
  file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "$icon is not a ${size}x${size} PNG"
done
# Only the program and its desktop files are installed.
extra=$(cd "$prefix" && find . -type f | grep -v -e '^./bin/tessary$' -e '^./share/applications/' \
  -e '^./share/metainfo/' -e '^./share/icons/hicolor/' || true)
[[ -z $extra ]] || fail "unexpected files installed: $extra"

desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refused $metainfo"

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/deb" >/dev/null
deb=$(ls "$work"/deb/tessary_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tessary ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/$id.png ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package"
done
grep -q '^-rwxr-xr-x .* ./usr/bin/tessary$' <<<"$contents" || fail "usr/bin/tessary is not executable in the package"
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: tessary$' <<<"$info" || fail "package name"
version=$(sed -n 's/^  "version": "\([^"]*\)".*/\1/p' "$(dirname "$0")/../../../package.json")
grep -q "^ Version: $version\$" <<<"$info" || fail "package version is not $version"
# Dependencies come from the program's libraries.
grep -q '^ Depends: .*libwebkit2gtk-4.1-0' <<<"$info" || fail "Depends lacks WebKitGTK: $(grep Depends <<<"$info")"
echo "packaging: $(basename "$deb") $(stat -c %s "$deb") bytes"
