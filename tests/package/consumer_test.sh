#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, builds
# examples/consumer against it (through the CMake package and through
# pkg-config) and runs both against the installed simulator on a free port.
#
# consumer_test.sh <build dir> <source dir> <generator> <c++ compiler> <man pages: ON|OFF> [compiler flags]
set -euo pipefail

build=$1 source=$2 generator=$3 cxx=$4 man_pages=$5 flags=${6:-}

tmp=$(mktemp -d)
# shellcheck source=scripts/simulator-session.sh
source "$source/scripts/simulator-session.sh"
trap 'stop_simulator; rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "== $*"; }

prefix=$tmp/prefix
step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

# Only the public headers, in one folder.
expected="connectionlimit.h controlerror.h imagerecord.h joysticksource.h kelvane.h kelvaneglobal.h linkstatistics.h propertybag.h robotlinkglobal.h tarvex.h tarvexglobal.h"
installed=$(cd "$prefix/include/robotlink" && ls | sort | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = "$expected" ] || fail "installed headers are \"$installed\", expected \"$expected\""
private=$(find "$prefix" -name '*_p.h')
[ -z "$private" ] || fail "private headers installed: $private"

libdir=$(dirname "$(find "$prefix" -name 'libTarvex.so' | head -n 1)")
for lib in Kelvane Tarvex; do
    soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "lib$lib.so.0" ] || fail "lib$lib.so has SONAME \"$soname\""
    [ -f "$libdir/lib$lib.so.0.1.0" ] || fail "lib$lib.so.0.1.0 missing"
done
for program in robot-cli robot-simulator; do
    [ -x "$prefix/bin/$program" ] || fail "$program not installed"
    if [ "$man_pages" = ON ]; then
        gzip -dc "$prefix/share/man/man1/$program.1.gz" 2>/dev/null | grep -c '^\.SH OPTIONS' >/dev/null ||
            fail "man page of $program missing, not compressed, or without options"
    fi
done
[ -f "$prefix/share/bash-completion/completions/robot-cli" ] || fail "bash completion of robot-cli missing"
[ -f "$prefix/share/doc/robotlink/copyright" ] || fail "copyright file missing"
gzip -dc "$prefix/share/doc/robotlink/changelog.Debian.gz" 2>/dev/null | grep -c '^robotlink (' >/dev/null || fail "changelog missing"
# The installed client finds the installed library wherever the prefix is.
"$prefix/bin/robot-cli" --version | grep -q '^robot-cli ' || fail "installed robot-cli does not run"

step "build the consumer with find_package(RobotLink)"
cmake -S "$source/examples/consumer" -B "$tmp/consumer" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/consumer.log" 2>&1 ||
    { cat "$tmp/consumer.log"; exit 1; }
cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; exit 1; }
consumer=$tmp/consumer/read_sensor
for lib in Kelvane Tarvex; do
    resolved=$(ldd "$consumer" | sed -n "s/.*lib$lib\.so\.0 => \([^ ]*\).*/\1/p")
    case $resolved in
        "$prefix"/*) ;;
        *) fail "read_sensor loads lib$lib.so.0 from \"$resolved\", not from the prefix" ;;
    esac
done

step "build the consumer with pkg-config"
pcdir=$(dirname "$(find "$prefix" -name tarvex.pc | head -n 1)")
pkg_flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs tarvex)
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++20 -fPIC $flags -o "$tmp/read_sensor_pc" "$source/examples/consumer/read_sensor.cpp" $pkg_flags \
    -Wl,-rpath,"$libdir" || fail "the consumer does not build with pkg-config --cflags --libs tarvex"

step "run both against the installed simulator"
start_simulator "$prefix/bin/robot-simulator" "$tmp/sim.log"

# The simulated sensors drift between 112 and 912.
check_reading() {
    local name=$1 output=$2
    echo "$name: $output"
    local value
    value=$(sed -n 's/^sensor 7: \([0-9]*\)$/\1/p' <<<"$output")
    if [ -z "$value" ] || [ "$value" -lt 112 ] || [ "$value" -gt 912 ]; then
        fail "$name printed \"$output\", not a reading of sensor 7 from 112 to 912"
    fi
}
out=$(ROBOT_PASSWORD=$password "$consumer" --port "$port" --sensor 7) || fail "read_sensor failed"
check_reading read_sensor "$out"
if [ -x "$tmp/read_sensor_pc" ]; then
    out=$(ROBOT_PASSWORD=$password "$tmp/read_sensor_pc" --port "$port" --sensor 7) ||
        fail "read_sensor built with pkg-config failed"
    check_reading "read_sensor (pkg-config)" "$out"
fi
# A refused password is a failure, reported as one.
status=0
ROBOT_PASSWORD=wrong-$password "$consumer" --port "$port" --sensor 7 >"$tmp/wrong.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "read_sensor with a wrong password exited with $status, expected 1: $(cat "$tmp/wrong.out")"
grep -q 'Password Failed' "$tmp/wrong.out" || fail "read_sensor with a wrong password said: $(cat "$tmp/wrong.out")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; simulator log:" >&2
    cat "$tmp/sim.log" >&2
    exit 1
fi
echo "all checks passed"
