#!/usr/bin/env bash
# Two isolated PC/SC environments side by side: each gives a client a context, and stopping
# them leaves no pcscd behind.
set -euo pipefail
probe=$1
script=$2
work=$(mktemp -d)
# running PID (an ended process that init has not yet collected counts as ended), stop_pidfile FILE
. "$(dirname "$script")/processes.sh"
trap '"$script" stop "$work/a" >/dev/null 2>&1 || true; "$script" stop "$work/b" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

eval "$("$script" start "$work/a")"
sock_a=$PCSCLITE_CSOCK_NAME
eval "$("$script" start "$work/b")"
sock_b=$PCSCLITE_CSOCK_NAME
[ "$sock_a" != "$sock_b" ] || { echo "both environments share one socket"; exit 1; }

pid_a=$(cat "$work/a/pcscd.pid")
pid_b=$(cat "$work/b/pcscd.pid")
kill -0 "$pid_a" && kill -0 "$pid_b"

PCSCLITE_CSOCK_NAME=$sock_a "$probe" | grep -qx 'context ok'
PCSCLITE_CSOCK_NAME=$sock_b "$probe" | grep -qx 'context ok'

"$script" stop "$work/a"
if running "$pid_a"; then
    echo "pcscd of the first environment still runs"; exit 1
fi
# The second one is untouched by stopping the first.
PCSCLITE_CSOCK_NAME=$sock_b "$probe" | grep -qx 'context ok'
"$script" stop "$work/b"
if running "$pid_b"; then
    echo "pcscd of the second environment still runs"; exit 1
fi
# Without a running pcscd a client gets no context.
if PCSCLITE_CSOCK_NAME=$sock_a "$probe" >/dev/null; then
    echo "a context was established after the environment stopped"; exit 1
fi
# A folder that is a link, or that another user owns, is refused before anything starts.
mkdir "$work/target" "$work/foreign"
ln -s "$work/target" "$work/link"
chown nobody "$work/foreign"
for refused in "$work/link" "$work/foreign"; do
    if "$script" start "$refused" >/dev/null 2>&1; then
        stop_pidfile "$refused/pcscd.pid"
        echo "pcsc-env started in $refused"; exit 1
    fi
    if [ -e "$refused/pcscd.pid" ] || [ -e "$refused/run" ]; then
        echo "pcsc-env wrote into $refused"; exit 1
    fi
done
echo "pcsc environments ok"
