#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: apt packages, then npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  libpsl-dev publicsuffix libcpp-httplib-dev openssl
  libgtest-dev
  libssl-dev libsqlite3-dev libpqxx-dev libboost1.81-dev libsimdjson-dev postgresql python3-aiosmtpd wrk
  nodejs npm
  chromium xvfb xauth webkit2gtk-driver xdotool x11-utils xclip imagemagick
  librsvg2-bin
  fonts-dejavu-core fonts-noto-color-emoji
  minisign brotli desktop-file-utils appstream dpkg-dev file strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A newer Node.js installed outside apt serves as well as Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci when node_modules is missing or older than the lock file.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
