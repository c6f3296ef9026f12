# Sourced by the scripts that start helper processes (card-env.sh, pcsc-env.sh, tray-display.sh).

# running PID: the process exists and has not ended. An ended process that its parent (often
# init, which may reap late) has not yet collected counts as ended.
running() {
    local pid=$1 stat
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# stop_pidfile FILE: ends the process whose id FILE holds (SIGTERM, then SIGKILL after five
# seconds) and removes FILE.
stop_pidfile() {
    local file=$1 pid
    [ -f "$file" ] || return 0
    pid=$(cat "$file")
    if running "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 250); do
            running "$pid" || break
            sleep 0.02
        done
        if running "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$file"
}
