#!/usr/bin/env bash
# Builds the Debian package (libraries, headers, CMake and pkg-config files,
# programs, man pages, bash completion) in build-deb/ and shows what is in it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DROBOTLINK_BUILD_TESTS=OFF -DROBOTLINK_BUILD_BENCH=OFF
cmake --build build-deb -j "$(nproc)"
(cd build-deb && cpack -G DEB)

for deb in build-deb/*.deb; do
    echo "== $deb"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
done
