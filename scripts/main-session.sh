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
sim_pid=
stop_simulator() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid"
        wait "$sim_pid" || true
    fi
    sim_pid=
}
trap 'stop_simulator; rm -f "$log"' EXIT

# Passwords for this session only, handed over through the environment.
random_password() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
password=$(random_password)
ROBOT_SIM_PASSWORD=$password ROBOT_SIM_MANAGER_PASSWORD=$(random_password) \
    "$sim" --robot-port 0 --manager-port 0 >"$log" 2>&1 &
sim_pid=$!

port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on robot port \([0-9]*\),.*/\1/p' "$log")
    if [ -n "$port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the robot simulator did not start:" >&2
    cat "$log" >&2
    exit 1
fi

echo "== robot simulator listening on 127.0.0.1:$port"
echo "== robot-cli --port $port settings servo-pos:1 move:1:200 wait:1000 servo-pos:1 sensor:7"
ROBOT_PASSWORD=$password "$cli" --port "$port" settings servo-pos:1 move:1:200 wait:1000 servo-pos:1 sensor:7

stop_simulator
echo "== simulator log"
cat "$log"
