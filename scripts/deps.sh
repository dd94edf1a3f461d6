#!/usr/bin/env bash
# Installs the Debian packages Pandrel needs, when any is missing. Usage: deps.sh [run|test]
set -euo pipefail

packages=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins
          libexiv2-dev libopenjp2-7-dev zlib1g-dev libdeflate-dev)
if [ "${1:-run}" = test ]; then
  packages+=(libgtest-dev zip unzip 7zip python3 python3-cryptography exiv2 xvfb xauth x11-utils clang-14 libclang-rt-14-dev acl)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
