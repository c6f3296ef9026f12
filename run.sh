#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts its main job: the desktop application
# VelmoraID against simulated FINEID cards behind an isolated PC/SC environment, on the user's
# display when there is one, else on a virtual X server with a tray host. Prints the local
# endpoints and what answers on them. Ctrl-C (or the tray menu's Quit) stops everything it
# started, by process id.
#
#   VELMORA_RUN_PROFILES   the simulated cards (default "fineid-id-rsa org-ec")
#   VELMORA_RUN_VIRTUAL=1  the application's virtual-card mode (the simulator's HTTP front end)
#                          instead of PC/SC
#   VELMORA_RUN_DIR        the folder of the environment (default build/run-env)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${VELMORA_BUILD_JOBS:-$(nproc)}"

envdir=${VELMORA_RUN_DIR:-$root/build/run-env}
mkdir -p "$envdir"
program=build/desktop/VelmoraID
app_pid=""
own_display=0

stop() {
    trap - EXIT INT TERM
    echo
    echo "Stopping."
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -TERM "$app_pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$app_pid" 2>/dev/null && kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    [ "$own_display" = 1 ] && scripts/tray-display.sh stop "$envdir/display" || true
    scripts/card-env.sh stop --dir "$envdir/cards" >/dev/null 2>&1 || true
    left=""
    # Every helper keeps its process id in a .pid file of the environment.
    while IFS= read -r f; do
        pid=$(cat "$f" 2>/dev/null || true)
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && left="$left $pid"
    done < <(find "$envdir" -name '*.pid' 2>/dev/null)
    [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null && left="$left $app_pid"
    if [ -n "$left" ]; then
        echo "Still running:$left" >&2
        exit 1
    fi
    echo "Everything started here has ended."
}
trap stop EXIT
trap 'exit 130' INT TERM

echo
echo "Starting:"
eval "$(scripts/card-env.sh start --dir "$envdir/cards" ${VELMORA_RUN_PROFILES:-fineid-id-rsa org-ec})"
echo "  private pcscd with the simulated cards (PCSCLITE_CSOCK_NAME=$PCSCLITE_CSOCK_NAME)"
[ -n "${CARDSIM_URL:-}" ] && echo "  card simulator's HTTP front end at $CARDSIM_URL"

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "  on your display $DISPLAY"
else
    eval "$(scripts/tray-display.sh start "$envdir/display")"
    own_display=1
    echo "  virtual X server $DISPLAY with a tray host (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

args=()
if [ "${VELMORA_RUN_VIRTUAL:-0}" = 1 ] && [ -n "${CARDSIM_URL:-}" ]; then
    args=(-virtualCard simulated -virtualCardUrl "$CARDSIM_URL")
fi
runtime=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/velmora-id-$(id -u)}
"$program" "${args[@]}" >"$envdir/VelmoraID.out" 2>&1 &
app_pid=$!
echo "  VelmoraID (process $app_pid${args:+, virtual-card mode}); its output: $envdir/VelmoraID.out"

# The single-instance socket is the last thing the tray object opens; wait until it answers
# (a socket file left by an instance that was killed does not).
getport='import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"GetPort"); s.settimeout(3); print(s.recv(100).decode())'
socket=""
for _ in $(seq 1 150); do
    kill -0 "$app_pid" 2>/dev/null || break
    candidate=$(find "$runtime" -maxdepth 1 -type s -name 'LumoSmartCard_*' 2>/dev/null | head -n 1 || true)
    if [ -n "$candidate" ] && python3 -c "$getport" "$candidate" >/dev/null 2>&1; then
        socket=$candidate
        break
    fi
    sleep 0.2
done
if ! kill -0 "$app_pid" 2>/dev/null; then
    echo
    echo "VelmoraID ended at once (another instance of yours may be running):" >&2
    tail -n 20 "$envdir/VelmoraID.out" >&2
    exit 1
fi

echo
echo "Local endpoints:"
listening=$(ss -ltnH 2>/dev/null | awk '{print $4}')
is_listening() { grep -qE "^(127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]):$1\$" <<<"$listening"; }
# Shows a command and what it answers.
try() {
    echo "  \$ $*"
    "$@" 2>&1 | head -c 400 | sed 's/^/    /' || true
    echo
}
answered=0
for port in 44304 54984 64007; do
    if is_listening "$port"; then
        try curl -sk --max-time 5 "https://127.0.0.1:$port/ping"
        answered=1
    fi
done
if is_listening 53952; then
    try curl -sk --max-time 5 https://127.0.0.1:53952/version
    answered=1
fi
if is_listening 53953; then
    try curl -s --max-time 5 -o /dev/null -w '%{http_code} %{content_type}\n' http://127.0.0.1:53953/ca.cer
    answered=1
fi
if [ "$answered" = 0 ]; then
    echo "  The command servers (44304, 54984, 64007) and the SCS servers (53952, 53953) are not"
    echo "  listening in this build."
fi
echo "  Single-instance socket (a second start asks it for the command port):"
echo "  \$ python3 -c '$getport' $socket"
python3 -c "$getport" "$socket" 2>&1 | sed 's/^/    /' || true
echo

cat <<EOT
Try:
  scripts/card-env.sh --dir $envdir/cards remove 0     # the tray icon turns "no cards"
  scripts/card-env.sh --dir $envdir/cards insert 0     # and back
  export PCSCLITE_CSOCK_NAME='$PCSCLITE_CSOCK_NAME'
  pkcs11-tool --module $root/build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so -L
Press Ctrl-C to stop.
EOT
wait "$app_pid" || true
app_pid=""
