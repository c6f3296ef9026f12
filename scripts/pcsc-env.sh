#!/usr/bin/env bash
# An isolated PC/SC environment: a private pcscd with its own reader.conf.d and socket.
#
#   scripts/pcsc-env.sh start DIR [CONFDIR]   start pcscd, print the export lines for clients
#   scripts/pcsc-env.sh stop DIR              stop the pcscd started for DIR, by its process id
#   scripts/pcsc-env.sh env DIR               print the export lines again
#
# pcscd always binds /run/pcscd/pcscd.comm and refuses a second instance, so each private
# pcscd runs in a mount namespace of its own with DIR/run bound on /run/pcscd. Clients reach
# it anywhere through PCSCLITE_CSOCK_NAME=DIR/run/pcscd.comm. Needs root (unshare -m).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

usage() { sed -n '2,8p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
# The folder holds the socket that clients trust and the process id that stop ends: never a link
# or a folder of another user (a fixture's folder may lie in /tmp, see cmake/VelmoraTesting.cmake).
mkdir -p "$2"
if [ -L "$2" ] || [ ! -O "$2" ]; then
    echo "pcsc-env: $2 is a link or another user's folder" >&2
    exit 1
fi
dir=$(cd "$2" && pwd)
conf=${3:-$dir/conf}

print_env() {
    echo "export PCSCLITE_CSOCK_NAME='$dir/run/pcscd.comm'"
}

stop_env() {
    [ -f "$dir/pcscd.pid" ] || return 0
    stop_pidfile "$dir/pcscd.pid"
    rm -f "$dir/run/pcscd.comm" "$dir/run/pcscd.pid"
}

case "$cmd" in
start)
    stop_env
    mkdir -p "$dir/run" "$conf" /run/pcscd
    rm -f "$dir/run/pcscd.comm" "$dir/run/pcscd.pid"
    setsid unshare -m --propagation private \
        sh -c 'mount --bind "$1" /run/pcscd && exec pcscd -f -c "$2"' pcscd-env "$dir/run" "$conf" \
        >"$dir/pcscd.log" 2>&1 </dev/null &
    echo $! >"$dir/pcscd.pid"
    for _ in $(seq 1 100); do
        [ -S "$dir/run/pcscd.comm" ] && break
        if ! running "$(cat "$dir/pcscd.pid")"; then
            echo "pcsc-env: pcscd did not start, see $dir/pcscd.log" >&2
            cat "$dir/pcscd.log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
    if [ ! -S "$dir/run/pcscd.comm" ]; then
        echo "pcsc-env: pcscd socket did not appear" >&2
        stop_env
        exit 1
    fi
    print_env
    ;;
stop) stop_env ;;
env) print_env ;;
*) usage ;;
esac
