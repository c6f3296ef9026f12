# Sourced by the scripts that start helper processes (card-env.sh, pcsc-env.sh, tray-display.sh,
# run.sh).

# running PID: the process exists and has not ended. An ended process that its parent (often
# init, which may reap late) has not yet collected counts as ended.
running() {
    local pid=$1 stat
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# stop_process PID: ends the process PID (SIGTERM, then SIGKILL after five seconds).
stop_process() {
    local pid=$1
    running "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 250); do
        running "$pid" || return 0
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# stop_pidfile FILE: ends the process whose id FILE holds (as stop_process) and removes FILE.
stop_pidfile() {
    local file=$1
    [ -f "$file" ] || return 0
    stop_process "$(cat "$file")"
    rm -f "$file"
}

# session_processes SID: the ids of the processes of session SID that have not ended.
session_processes() {
    ps -o pid=,stat= --sid "$1" 2>/dev/null | awk '$2 !~ /^Z/ {print $1}'
}

# stop_session SID: ends every process of the session SID, which a process started with setsid
# leads (SIGTERM to each by its id, then SIGKILL after five seconds to those left).
stop_session() {
    local sid=$1 pids
    [ -n "$sid" ] || return 0
    pids=$(session_processes "$sid")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # a list of numbers
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 1 250); do
        pids=$(session_processes "$sid")
        [ -n "$pids" ] || return 0
        sleep 0.02
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}
