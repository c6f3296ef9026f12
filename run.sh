#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts its main job: the desktop application
# VelmoraID against simulated FINEID cards behind an isolated PC/SC environment, on the user's
# display when there is one, else on a virtual X server with a tray host. Prints the local
# endpoints, a command for each and what it answered. Ctrl-C (or the tray menu's Quit) stops
# everything it started, by process id.
#
# The program's installation is made for the run inside the environment's folder, never in your
# home: a CA and a TLS bundle for the command servers, the provisioning file with the bundles'
# passphrases (generated), the local SCS CA ("-installSCSCA"), the settings and the log.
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
# What the run starts and suggests: the program, the simulated card with its reader driver, and
# the PKCS #11 module (./test.sh builds everything).
cmake --build build -j"${VELMORA_BUILD_JOBS:-$(nproc)}" --target VelmoraID cardsim cardsim-ifd Velmora-ID-PKCS11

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

# The program's installation, private to this environment.
install=$envdir/install
export VELMORA_DESKTOP_ROOT=$install/root
export XDG_DATA_HOME=$install/data XDG_CONFIG_HOME=$install/config
pki=$install/pki
provisioning="$VELMORA_DESKTOP_ROOT/Program Files/Velmora Oy/Velmora ID/provisioning.conf"
scsca="$XDG_DATA_HOME/Velmora Oy/Velmora ID/scsca.cer"
if [ ! -f "$provisioning" ] || [ ! -f "$pki/bundle.pfx" ]; then
    mkdir -p "$pki" "$(dirname "$provisioning")" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
    (
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/ca.key" \
            -out "$pki/ca.pem" -days 365 -subj "/CN=Velmora ID run.sh command server CA" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" \
            -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
        openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
            -days 365 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
        bundle_pass=$(openssl rand -hex 24)
        openssl pkcs12 -export -inkey "$pki/server.key" -in "$pki/server.pem" -certfile "$pki/ca.pem" \
            -out "$pki/bundle.pfx" -passout "pass:$bundle_pass"
        printf 'BuiltInBundle=%s\nBuiltInBundlePassphrase=%s\nSCSBundlePassphrase=%s\n' \
            "$pki/bundle.pfx" "$bundle_pass" "$(openssl rand -hex 24)" >"$provisioning"
    )
fi
[ -f "$scsca" ] || "$program" -installSCSCA >/dev/null 2>&1
echo "  the program's installation (TLS bundles, settings, log) in $install"

# The SCS ports are fixed; another program may hold them for a while.
taken() { ss -ltnH 2>/dev/null | awk '{print $4}' | grep -qE ":($1)\$"; }
for _ in $(seq 1 60); do
    taken '53952|53953' || break
    [ "${waited:-0}" = 1 ] || echo "  ports 53952/53953 are in use by another program; waiting for them (up to a minute)"
    waited=1
    sleep 1
done

# -useInClosedSystem: the command servers use the bundle above; nothing is fetched from the
# partner service.
args=(-useInClosedSystem)
if [ "${VELMORA_RUN_VIRTUAL:-0}" = 1 ] && [ -n "${CARDSIM_URL:-}" ]; then
    args+=(-virtualCard card0 -virtualCardUrl "$CARDSIM_URL")
fi
runtime=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/velmora-id-$(id -u)}
"$program" "${args[@]}" >"$envdir/VelmoraID.out" 2>&1 &
app_pid=$!
virtual=""
[ "${#args[@]}" -gt 1 ] && virtual=", virtual-card mode"
echo "  VelmoraID (process $app_pid$virtual); its output: $envdir/VelmoraID.out"

# The single-instance socket is the last thing the tray object opens; wait until it answers
# (a socket file left by an instance that was killed does not).
getport='import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"GetPort"); s.settimeout(3); print(s.recv(100).decode())'
socket=""
answer=""
wait_for_socket() {
    for _ in $(seq 1 150); do
        kill -0 "$app_pid" 2>/dev/null || return 1
        candidate=$(find "$runtime" -maxdepth 1 -type s -name 'LumoSmartCard_*' 2>/dev/null | head -n 1 || true)
        if [ -n "$candidate" ] && answer=$(python3 -c "$getport" "$candidate" 2>/dev/null); then
            socket=$candidate
            return 0
        fi
        sleep 0.2
    done
    return 1
}
if ! wait_for_socket && kill -0 "$app_pid" 2>/dev/null && [ "$own_display" = 1 ]; then
    # Nobody sees the virtual display: a message the program shows while starting (a server
    # port taken by another program) is saved and answered with OK, as you would.
    window=$(xdotool search --onlyvisible --name 'Velmora ID' 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
        import -window root "$envdir/message.png" 2>/dev/null || true
        echo "  VelmoraID showed a message while starting ($envdir/message.png); answering OK"
        xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
        wait_for_socket || true
    fi
fi
if ! kill -0 "$app_pid" 2>/dev/null; then
    echo
    echo "VelmoraID ended at once (another instance of yours may be running):" >&2
    tail -n 20 "$envdir/VelmoraID.out" >&2
    exit 1
fi
command_port=""
case "$answer" in OK:*) command_port=${answer#OK:} ;; esac

echo
echo "Local endpoints:"
listening=$(ss -ltnH 2>/dev/null | awk '{print $4}')
is_listening() { grep -qE "^(127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]):$1\$" <<<"$listening"; }
# Shows a command and what it answers.
try() {
    printf '  $'
    printf ' %q' "$@"
    echo
    "$@" 2>&1 | head -c 400 | sed 's/^/    /' || true
    echo
}
if [ -n "$command_port" ]; then
    echo "  Command server (HTTPS, loopback) on port $command_port:"
    try curl -sS --max-time 5 --cacert "$pki/ca.pem" "https://127.0.0.1:$command_port/ping"
else
    echo "  No command server listens (GetPort answered: ${answer:-nothing})."
fi
if is_listening 53952; then
    echo "  SCS server (HTTPS) on port 53952:"
    try curl -sS --max-time 5 --cacert "$scsca" https://127.0.0.1:53952/version
else
    echo "  The SCS server did not start: port 53952 is taken (see the program's message)."
fi
if is_listening 53953; then
    echo "  SCS CA download server (HTTP) on port 53953:"
    try curl -sS --max-time 5 -o /dev/null -w '%{http_code} %{content_type}\n' http://127.0.0.1:53953/ca.cer
fi
if [ -n "$socket" ]; then
    echo "  Single-instance socket (a second start asks it for the command port):"
    echo "  \$ python3 -c '$getport' '$socket'"
    python3 -c "$getport" "$socket" 2>&1 | sed 's/^/    /' || true
    echo
fi

cat <<EOT
Try:
  # a signature through the SCS server: choose the certificate and type PIN2 (123456) in the
  # program's windows (on the virtual display with xdotool: DISPLAY=$DISPLAY xdotool search --name 'Velmora ID')
  curl --cacert '$scsca' -H 'Content-Type: application/json' \\
       -d '{"version":"1.2","content":"aGVsbG8=","contentType":"data","signatureType":"signature","hashAlgorithm":"SHA256"}' \\
       https://127.0.0.1:53952/sign
  scripts/card-env.sh --dir $envdir/cards remove 0     # the tray icon turns "no cards"
  scripts/card-env.sh --dir $envdir/cards insert 0     # and back
  export PCSCLITE_CSOCK_NAME='$PCSCLITE_CSOCK_NAME'
  pkcs11-tool --module $root/build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so -L
Press Ctrl-C to stop.
EOT
wait "$app_pid" || true
app_pid=""
