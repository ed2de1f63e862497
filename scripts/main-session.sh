#!/usr/bin/env bash
# The main job: the robot simulator on loopback, a short session of the
# command-line client against it, then the simulator's log. Needs ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

sim=./build/simulator/robot-simulator
cli=./build/cli/robot-cli
for program in "$sim" "$cli"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build first (see README.md)" >&2
        exit 1
    fi
done

log=$(mktemp)
# shellcheck source=scripts/simulator-session.sh
source scripts/simulator-session.sh
trap 'stop_simulator; rm -f "$log"' EXIT
start_simulator "$sim" "$log"

echo "== robot simulator listening on 127.0.0.1:$port"
echo "== robot-cli --port $port settings servo-pos:1 move:1:200 wait:1000 servo-pos:1 sensor:7"
ROBOT_PASSWORD=$password "$cli" --port "$port" settings servo-pos:1 move:1:200 wait:1000 servo-pos:1 sensor:7

stop_simulator
echo "== simulator log"
cat "$log"
