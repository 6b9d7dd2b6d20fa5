#!/usr/bin/env bash
# Makes sure the Debian packages the native build needs are present.
# As root it installs the missing ones; otherwise it prints the apt-get line and stops.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev libboost-dev nlohmann-json3-dev
          libssl-dev libgtest-dev libgmock-dev openssl lld)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "ombrix: missing Debian packages: ${missing[*]}" >&2
  echo "install them with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "ombrix: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
