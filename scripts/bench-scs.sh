#!/usr/bin/env bash
# SCS server cost: requests per second and median latency of "/version" (GET, and POST, which
# is answered with the routing error) and of a "digest" signature with the organisation EC card
# (without card delay), beside openssl s_server answering a fixed page with the same server
# certificate (the cost of a TLS handshake and one small answer), with the two default cards
# (an identity card and an organisation EC card) in their readers, and the machine's load beside
# them; and the card commands that the first and a repeated GET "/version" send to each card.
# Every request is a new TLS connection, as browsers make them to the SCS server. Reported as
# ratios; not a test, no limits checked.
#   scripts/bench-scs.sh [REQUESTS]        (build folder: $BUILD_DIR or build; needs root for
#                                           the private pcscd of the simulated card)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
requests="${1:-200}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target scs-demo cardsim cardsim-ifd -j3 >/dev/null

work="$(mktemp -d /tmp/bench-scs.XXXXXX)"
demo_pid=""
peer_pid=""
cleanup() {
    [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
    [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
    CARDSIM_BIN="$build/tools/cardsim/cardsim" "$root/scripts/card-env.sh" stop --dir "$work/cards" >/dev/null 2>&1 || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A private user for the run: home, data folders and the installation's provisioning file.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export VELMORA_DESKTOP_ROOT="$work/root" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.debug=false'
provisioning="$VELMORA_DESKTOP_ROOT/Program Files/Velmora Oy/Velmora ID"
mkdir -p "$HOME" "$provisioning"
passphrase="$(openssl rand -hex 16)"
(umask 077 && printf 'SCSBundlePassphrase=%s\n' "$passphrase" >"$provisioning/provisioning.conf")

CARDSIM_BIN="$build/tools/cardsim/cardsim" CARDSIM_IFD="$build/tools/cardsim/libvelmora-cardsim-ifd.so" \
    "$root/scripts/card-env.sh" start --dir "$work/cards" --no-http fineid-id-rsa org-ec >"$work/card-env.out"
eval "$(grep '^export PCSCLITE_CSOCK_NAME' "$work/card-env.out")"

# The card dialogs are answered by the demo: the organisation EC card's signing certificate (row
# 4 of the choice: the identity card's three certificates and the EC card's authentication
# certificate come first; the client checks the signer) and its PIN.
(umask 077 && printf 'row=4\npin=123456\n' >"$work/answers")
"$build/tools/scs-demo/scs-demo" --install-ca --scs-port 0 --ca-port 0 --answers "$work/answers" \
    >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
for _ in $(seq 100); do
    grep -q listening "$work/demo.out" 2>/dev/null && break
    sleep 0.1
done
scs_port="$(sed -n 's/.*scs=\([0-9]*\).*/\1/p' "$work/demo.out")"
[ -n "$scs_port" ] || { cat "$work/demo.err" >&2; exit 1; }
data="$HOME/.local/share/Velmora Oy/Velmora ID"

# The peer: openssl s_server with the same key and certificate, serving a fixed page.
BUNDLE_PASS="$passphrase" openssl pkcs12 -in "$data/scscert.pfx" -passin env:BUNDLE_PASS -nodes -nocerts \
    -out "$work/key.pem" 2>/dev/null
BUNDLE_PASS="$passphrase" openssl pkcs12 -in "$data/scscert.pfx" -passin env:BUNDLE_PASS -nokeys -clcerts \
    -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/www"
printf '{"version": "1.2"}\n' >"$work/www/page.json"
peer_port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
(cd "$work/www" && exec openssl s_server -quiet -accept "127.0.0.1:$peer_port" -cert "$work/cert.pem" \
    -key "$work/key.pem" -WWW) >/dev/null 2>&1 &
peer_pid=$!
sleep 0.5

# The card commands of GET "/version": the first request reads the cards into the buffer; each
# one after it reads their card information, which tells whether the same cards are still in.
# "counts" answers a line per command name (names may hold blanks), a tab, the number.
card_env() { CARDSIM_BIN="$build/tools/cardsim/cardsim" "$root/scripts/card-env.sh" --dir "$work/cards" "$@"; }
apdus() { card_env counts "$1" | awk -F'\t' '{ total += $2 } END { print total + 0 }'; }
version() { curl -sS --cacert "$data/scsca.cer" "https://127.0.0.1:$scs_port/version" >/dev/null; }
before0="$(apdus 0)"
before1="$(apdus 1)"
version
first0=$(($(apdus 0) - before0))
first1=$(($(apdus 1) - before1))
for _ in $(seq 10); do
    version
done
card0=$((($(apdus 0) - before0 - first0) / 10))
card1=$((($(apdus 1) - before1 - first1) / 10))
echo "GET /version: the first request sends $((first0 + first1)) card commands ($first0 to the identity card, $first1 to the EC card);"
echo "each later one $((card0 + card1)) ($card0 to the identity card, $card1 to the EC card)"

/usr/bin/python3 "$root/scripts/bench-scs-client.py" "$data/scsca.cer" "$requests" "$scs_port" "$peer_port" \
    "$work/cards/pki/card1/sign.der"
