#!/usr/bin/env bash
# The main job: the robot simulator on loopback, then the Client Demo window
# (vantry) against it when a display is available; without one, or with
# --cli, a session of the command-line client that reads settings, servo and
# sensor values, fetches a picture, runs a detection after a servo move and a
# zoom, and lists the files it wrote. The simulator's log comes last. Needs ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

sim=./build/simulator/robot-simulator
cli=./build/cli/robot-cli
demo=./build/demo/vantry
for program in "$sim" "$cli"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build first (see README.md)" >&2
        exit 1
    fi
done

want_window=yes
if [ "${1:-}" = --cli ]; then
    want_window=no
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    want_window=no
fi
if [ ! -x "$demo" ]; then
    want_window=no
fi
# The window's program opens the display even for --help: a quick probe.
if [ "$want_window" = yes ] && ! bash -c '"$0" --help >/dev/null 2>&1' "$demo" 2>/dev/null; then
    echo "== the display cannot be opened; the command-line session instead" >&2
    want_window=no
fi

log=$(mktemp)
images=./build/session-images
# shellcheck source=scripts/simulator-session.sh
source scripts/simulator-session.sh
trap 'stop_simulator; rm -f "$log"' EXIT
start_simulator "$sim" "$log"
echo "== robot simulator listening on 127.0.0.1:$port (manager channel $manager_port)"

if [ "$want_window" = yes ]; then
    echo "== vantry --port $port --manager-port $manager_port --no-settings (close the window to end)"
    # The window's passwords come from the variables robot-cli reads too.
    ROBOT_PASSWORD=$password ROBOT_MANAGER_PASSWORD=$manager_password \
        "$demo" --port "$port" --manager-port "$manager_port" --no-settings || true
else
    rm -rf "$images"
    mkdir -p "$images"
    requests=(settings servo-pos:1 sensor:7 speed:1:0 move:1:30 wait:300 image:5:2048:0
              move:1:220 wait:300 detect-image:5:2048:0 zoom:2:2:4)
    echo "== robot-cli --port $port --image-dir $images ${requests[*]}"
    ROBOT_PASSWORD=$password "$cli" --port "$port" --image-dir "$images" "${requests[@]}"
    echo "== files written"
    find "$images" -type f -printf '%p (%s bytes)\n' | sort
fi

stop_simulator
echo "== simulator log"
cat "$log"
