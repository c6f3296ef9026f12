#!/usr/bin/env bash
# Command server latency: median POST /ping and POST /login (PIN1 from the card buffer's cache)
# over fresh TLS connections against a simulated card, with the TLS handshake's share and
# openssl s_server with the same certificate beside it, as ratios. Not a test: no limits
# checked. Needs root (the private pcscd).
#   scripts/bench-command.sh [RUNS]        (build folder: $BUILD_DIR or build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target desktop_command_bench cardsim cardsim-ifd -j3 >/dev/null

work="$(mktemp -d /tmp/command-bench.XXXXXX)"
env_dir="$work/env"
cleanup() {
    CARDSIM_BIN="$build/tools/cardsim/cardsim" "$root/scripts/card-env.sh" stop --dir "$env_dir" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server's identity, made for this run.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
pass="$(openssl rand -hex 16)"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/bundle.pfx" \
    -passout "pass:$pass" 2>/dev/null

CARDSIM_BIN="$build/tools/cardsim/cardsim" CARDSIM_IFD="$build/tools/cardsim/libvelmora-cardsim-ifd.so" \
    "$root/scripts/card-env.sh" start --dir "$env_dir" --no-http org-rsa >/dev/null

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    VELMORA_DESKTOP_ROOT="$work/root" PCSCLITE_CSOCK_NAME="$env_dir/pcsc/run/pcscd.comm" \
    QT_LOGGING_RULES='*.debug=false' \
    "$build/desktop/desktop_command_bench" "${1:-30}" "$work/bundle.pfx" "$pass" "$work/cert.pem" "$work/key.pem"
