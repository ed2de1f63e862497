#!/usr/bin/env bash
# The bash completion of robot-cli against the built program: options, option
# values, requests (read from its --help) and files.
#
# completion_test.sh <completion script> <robot-cli>
set -euo pipefail

# shellcheck source=/dev/null
source "$1"
PATH=$(dirname "$2"):$PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/robot-password" "$tmp/other"
mkdir "$tmp/images"

failures=0
# expect <command line> <expected completions, sorted, space-separated>
expect() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _robot_cli 2>/dev/null || true
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$2" ]; then
        echo "FAIL: \"$1\" completes to \"$got\", expected \"$2\"" >&2
        failures=$((failures + 1))
    fi
}

expect "robot-cli se" "sensor: servo-pos: settings"
expect "robot-cli settings stop-" "stop-ext-script stop-script"
expect "robot-cli move:1:200 wai" "wait:"
expect "robot-cli extra-i" "extra-image"
expect "robot-cli servo-pos:" ""
expect "robot-cli nothing-like-this" ""
expect "robot-cli --mo" "--mode"
expect "robot-cli --js" "--json"
expect "robot-cli --mode " "ack plain secured tls"
expect "robot-cli --mode=s" "secured"
expect "robot-cli --port " ""
expect "robot-cli --password-file $tmp/robot-" "$tmp/robot-password"
expect "robot-cli --json --watch sensor:7 sw" "switch-off: switch-on:"
expect "robot-cli --man" "--manager-mode --manager-password-file --manager-port"
expect "robot-cli --det" "--detect-grid --detect-levels"
expect "robot-cli --manager-mode " "plain secured tls"
expect "robot-cli --tls-ca $tmp/o" "$tmp/other"
expect "robot-cli --tls-fingerprint " ""
expect "robot-cli --flip " "off on"
expect "robot-cli --timeout " ""
expect "robot-cli --host " ""
expect "robot-cli --load-settings $tmp/o" "$tmp/other"
expect "robot-cli --save-settings $tmp/r" "$tmp/robot-password"
expect "robot-cli --manager-password-file $tmp/r" "$tmp/robot-password"
expect "robot-cli --image-dir $tmp/" "$tmp/images"
expect "robot-cli --joystick-folder=$tmp/i" "$tmp/images"
# Every option that --help lists completes.
expect "robot-cli --" "$("$2" --help | sed -n '/^Options:$/,/^$/s/^  \(-[a-zA-Z?], \)\{0,1\}\(--[a-z-]*\).*/\2/p' | sort | tr '\n' ' ' | sed 's/ $//')"
[ "$failures" -eq 0 ] || exit 1
echo "all completions as expected"
