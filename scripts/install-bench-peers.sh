#!/usr/bin/env bash
# Installs the libraries that some benchmarks compare against (OpenCV's
# resize and warpAffine). Optional: the benchmarks build without them and
# then leave those comparisons out. Debian 12, as root or through sudo.
set -euo pipefail
bash "$(dirname "$0")/apt-install.sh" libopencv-dev
