#!/usr/bin/env bash
# Installs the libraries that some benchmarks compare against (OpenCV's
# resize and warpAffine). Optional: the benchmarks build without them and
# then leave those comparisons out. Debian 12, as root or through sudo.
set -euo pipefail

packages=(libopencv-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
