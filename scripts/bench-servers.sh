#!/usr/bin/env bash
# The local servers under slow, idle and many clients, beside openssl s_server: the latency of
# command "/ping", SCS "/version" and CA "/ca.cer" (a new connection per request) without load
# and while 50 idle connections and 5 slow clients (one byte a second) are held open against
# each of the three servers; "/ping" against s_server with the same EC key and while another
# process holds 19,000 open files; TLS session resumption (openssl s_time -reuse); all on two
# cores (taskset) and on all cores side by side; then the server process's resident memory
# around 20,000 connect-and-close cycles against each server; "/ping" (p95) while 8 threads
# connect to the command port and close at once for 15 s, beside its figure without load; and
# the peak resident memory of a second server process (HttpsTimeout 20000) while 24 clients each
# send it the largest body the SCS server takes, with how every request ended, beside its log.
# Not a test: it prints figures and ratios, it checks no limit. The servers run in
# tools/scs-demo (the SCS and CA servers and a command server, as the tray object makes them)
# with the two default simulated cards.
#   scripts/bench-servers.sh [--bodies-only] [REQUESTS]
#                                           (build folder: $BUILD_DIR or build; needs root for the
#                                            private pcscd of the simulated cards; --bodies-only
#                                            measures only the request bodies)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
only=()
if [ "${1:-}" = --bodies-only ]; then
    only=(--bodies-only)
    shift
fi
requests="${1:-200}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target scs-demo cardsim cardsim-ifd -j3 >/dev/null

work="$(mktemp -d /tmp/bench-servers.XXXXXX)"
demo_pid=""
memory_pid=""
peer_pid=""
cleanup() {
    [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
    [ -z "$memory_pid" ] || kill "$memory_pid" 2>/dev/null || true
    [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
    CARDSIM_BIN="$build/tools/cardsim/cardsim" "$root/scripts/card-env.sh" stop --dir "$work/cards" >/dev/null 2>&1 || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A private user for the run: home, data folders, the installation's provisioning file with the
# passphrases of the SCS bundle and of the command servers' bundle (an EC P-256 key made here).
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export VELMORA_DESKTOP_ROOT="$work/root" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.debug=false'
provisioning="$VELMORA_DESKTOP_ROOT/Program Files/Velmora Oy/Velmora ID"
mkdir -p "$HOME" "$provisioning" "$work/pki"
(
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/pki/key.pem" \
        -out "$work/pki/cert.pem" -days 2 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
    bundle_pass="$(openssl rand -hex 16)"
    openssl pkcs12 -export -inkey "$work/pki/key.pem" -in "$work/pki/cert.pem" -out "$work/pki/bundle.pfx" \
        -passout "pass:$bundle_pass" 2>/dev/null
    printf 'BuiltInBundle=%s\nBuiltInBundlePassphrase=%s\nSCSBundlePassphrase=%s\n' "$work/pki/bundle.pfx" \
        "$bundle_pass" "$(openssl rand -hex 16)" >"$provisioning/provisioning.conf"
)

CARDSIM_BIN="$build/tools/cardsim/cardsim" CARDSIM_IFD="$build/tools/cardsim/libvelmora-cardsim-ifd.so" \
    "$root/scripts/card-env.sh" start --dir "$work/cards" --no-http fineid-id-rsa org-ec >"$work/card-env.out"
eval "$(grep '^export PCSCLITE_CSOCK_NAME' "$work/card-env.out")"

# start_demo NAME ARGUMENTS...: scs-demo in the background (its pid in demo_started), with its
# output in $work/NAME.out, until it says it listens.
start_demo() {
    local name=$1
    shift
    "$build/tools/scs-demo/scs-demo" --install-ca --scs-port 0 --ca-port 0 "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    demo_started=$!
    for _ in $(seq 100); do
        grep -q listening "$work/$name.out" 2>/dev/null && break
        sleep 0.1
    done
}
port_of() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" "$2"; }

start_demo demo --command-port 0
demo_pid=$demo_started
scs_port="$(port_of scs "$work/demo.out")"
ca_port="$(port_of ca "$work/demo.out")"
command_port="$(port_of command "$work/demo.out")"
[ -n "$command_port" ] || { cat "$work/demo.err" >&2; exit 1; }

# A second server process for the request bodies, as a user whose settings give HttpsTimeout
# 20000 and a debug log, the one place where the bench reads what the server itself counted.
memory_data="$work/memory-home/.local/share"
mkdir -p "$memory_data/Velmora Oy/Velmora ID"
printf '[General]\nHttpsTimeout=20000\nAllowLogging=true\nDebugLog=true\n' \
    >"$memory_data/Velmora Oy/Velmora ID/VelmoraID.ini"
HOME="$work/memory-home" XDG_DATA_HOME="$memory_data" XDG_CONFIG_HOME="$work/memory-home/.config" \
    start_demo memory
memory_pid=$demo_started
memory_port="$(port_of scs "$work/memory.out")"
[ -n "$memory_port" ] || { cat "$work/memory.err" >&2; exit 1; }

# The peer: openssl s_server with the command servers' key and certificate, serving a fixed page.
mkdir -p "$work/www"
printf '{"DriverVersion": "1.0.0.0"}\n' >"$work/www/page.json"
peer_port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
(cd "$work/www" && exec openssl s_server -quiet -accept "127.0.0.1:$peer_port" -cert "$work/pki/cert.pem" \
    -key "$work/pki/key.pem" -WWW) >/dev/null 2>&1 &
peer_pid=$!
sleep 0.5

cores=(--cores 0,1 --cores all)
[ "$(nproc)" -gt 2 ] || cores=(--cores all)
echo "load before: $(uptime)"
/usr/bin/python3 "$root/scripts/bench-servers-client.py" report --command "$command_port" --scs "$scs_port" \
    --ca "$ca_port" --peer "$peer_port" --pids "$demo_pid,$peer_pid" --requests "$requests" "${cores[@]}" \
    --memory-scs "$memory_port" --memory-pid "$memory_pid" \
    --memory-log "$memory_data/Velmora Oy/Velmora ID/Error.log" "${only[@]}"
echo "load after: $(uptime)"
