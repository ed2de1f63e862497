# Sourced by scripts that run the robot simulator on loopback for a while:
#   start_simulator <robot-simulator> <log file>
# starts it on free ports with fresh passwords and sets sim_pid, port and
# password (the robot channel's), manager_port and manager_password;
# stop_simulator ends it. Call stop_simulator from the caller's EXIT trap.
# Further arguments go to the simulator.

sim_pid=
port=
password=
manager_port=
manager_password=

# Passwords for this session only, handed over through the environment.
random_password() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

start_simulator() {
    local program=$1 log=$2
    shift 2
    password=$(random_password)
    manager_password=$(random_password)
    # The log exists before the simulator starts, so reading it cannot race
    # the background redirection.
    : >"$log"
    ROBOT_SIM_PASSWORD=$password ROBOT_SIM_MANAGER_PASSWORD=$manager_password \
        "$program" --robot-port 0 --manager-port 0 "$@" >"$log" 2>&1 &
    sim_pid=$!

    port=
    # Up to 30 s: a loaded machine or a sanitizer build starts slowly.
    for _ in $(seq 300); do
        port=$(sed -n 's/^listening on robot port \([0-9]*\),.*/\1/p' "$log")
        manager_port=$(sed -n 's/^listening on robot port [0-9]*, manager port \([0-9]*\).*/\1/p' "$log")
        if [ -n "$port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "the robot simulator did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}

stop_simulator() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid"
        wait "$sim_pid" || true
    fi
    sim_pid=
}
