#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Runs as root, or through sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libxkbcommon-dev libgl-dev libvulkan-dev
    nettle-dev libgmp-dev
    libbenchmark-dev libjpeg62-turbo-dev
    valgrind
    openssl
    help2man dpkg-dev file
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
