#!/usr/bin/env bash
# The main job: a Kelvane listener and client talk on loopback, in plain and in secured mode.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== plain mode"
./build/examples/plain_echo
echo "== secured mode"
./build/examples/plain_echo --secured
