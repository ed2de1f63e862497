#!/usr/bin/env bash
# Takes a picture of the Client Demo window (vantry) on a virtual X display,
# connected to the robot simulator, with a received picture and a detection
# result showing: docs/vantry.png, or the file named. Needs ./build; installs
# its own tools (a virtual X server, a window grabber, a font).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/vantry.png}

sim=./build/simulator/robot-simulator
cli=./build/cli/robot-cli
demo=./build/demo/vantry
for program in "$sim" "$cli" "$demo"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build first (see README.md)" >&2
        exit 1
    fi
done
bash scripts/apt-install.sh xvfb x11-utils imagemagick fonts-dejavu-core

log=$(mktemp)
work=$(mktemp -d)
xvfb_pid=
demo_pid=
# shellcheck source=scripts/simulator-session.sh
source scripts/simulator-session.sh
cleanup() {
    if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi
    stop_simulator
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$log" "$work"
}
trap cleanup EXIT

# A display number nobody uses.
number=
for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        number=$n
        break
    fi
done
display=:$number
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    xdpyinfo -display "$display" >/dev/null 2>&1 && break
    sleep 0.1
done

start_simulator "$sim" "$log"
# The simulated camera's object follows servo 1: on the left for the reference picture.
ROBOT_PASSWORD=$password "$cli" --port "$port" speed:1:0 move:1:40 >/dev/null

# Jpeg to BMP on (detection sweeps bitmaps), JPG Flip 180 off (the picture
# upright), Secure Manager on; Connect, Manager Connect, Config; a 320x240
# reference picture, then, after the servo move below, Detect Image.
steps=Check4,Check6,Check3,Command4,Command7,Command5,Combo2=5,Command14,,,,Command15
DISPLAY=$display ROBOT_PASSWORD=$password ROBOT_MANAGER_PASSWORD=$manager_password \
    "$demo" --port "$port" --manager-port "$manager_port" --no-settings --image-dir "$work" \
    --script "$steps" --script-interval 700 >/dev/null 2>&1 &
demo_pid=$!

# Waits until the simulator has served `count` pictures.
wait_for_pictures() {
    local count=$1
    for _ in $(seq 300); do
        if [ "$(grep -c 'image request' "$log")" -ge "$count" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "the window did not ask for picture $count; simulator log:" >&2
    cat "$log" >&2
    return 1
}
wait_for_pictures 1
ROBOT_PASSWORD=$password "$cli" --port "$port" move:1:215 >/dev/null
wait_for_pictures 2
sleep 2

window=$(xwininfo -display "$display" -name "Client Demo" | awk '/Window id:/ {print $4}')
mkdir -p "$(dirname "$out")"
import -display "$display" -window "$window" "$out"
echo "wrote $out"
