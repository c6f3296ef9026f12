#!/usr/bin/env bash
# A display with a system tray for VelmoraID when there is none: a virtual X server (Xvfb) with
# a tray host (trayer) docked at the bottom right.
#
#   scripts/tray-display.sh start DIR   starts both, prints "export DISPLAY=:N"
#   scripts/tray-display.sh stop DIR    stops both, by the process ids kept in DIR
set -euo pipefail

usage() { sed -n '2,7p' "$0" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
dir=$2
mkdir -p "$dir"

. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

case "$cmd" in
start)
    display=""
    for _ in $(seq 1 50); do
        n=$((50 + RANDOM % 400))
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            display=$n
            break
        fi
    done
    [ -n "$display" ] || { echo "tray-display: no free display number" >&2; exit 1; }
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.1
    done
    DISPLAY=":$display" trayer --edge bottom --align right --widthtype pixel --width 160 \
        --heighttype pixel --height 32 --transparent false --SetDockType true >"$dir/trayer.log" 2>&1 &
    echo $! >"$dir/trayer.pid"
    for _ in $(seq 1 100); do
        [ -n "$(DISPLAY=":$display" xdotool search --classname panel 2>/dev/null)" ] && break
        sleep 0.1
    done
    echo ":$display" >"$dir/display"
    echo "export DISPLAY=':$display'"
    ;;
stop)
    stop_pidfile "$dir/trayer.pid"
    stop_pidfile "$dir/xvfb.pid"
    rm -f "$dir/display"
    ;;
*) usage ;;
esac
