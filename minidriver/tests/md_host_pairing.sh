#!/usr/bin/env bash
# Pairing during md-host acquire against a local HTTPS pairing service with a test CA: one
# POST /registercard per acquisition whose certificate is the card's authentication certificate.
set -euo pipefail
host=$1
lib=$2
service=$3
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail=0

python3 "$service" pki "$work/pki"
root=$work/root
mkdir -p "$root/trust" "$root/registry"
cp "$work/pki/ca.pem" "$root/trust/ca-certificates.pem"

coproc SERVER { exec python3 "$service" serve --record "$work/record" --cert "$work/pki/server.pem" --key "$work/pki/server.key"; }
server_pid=$SERVER_PID
read -r -t 30 port <&"${SERVER[0]}"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\VelmoraID]\r\n"ADRSURL"="https://localhost:%s"\r\n' "$port" \
    >"$root/registry/HKEY_LOCAL_MACHINE.reg"

for card in 0 3; do
    : >"$work/record"
    out=$(VELMORA_MINIDRIVER_ROOT=$root "$host" acquire "$lib" --reader "Velmora Sim Reader $card " 2>/dev/null) || true
    if ! grep -qx "status 0x00000000" <<<"$out"; then
        echo "card $card: acquisition failed: $out" >&2
        fail=1
        continue
    fi
    requests=$(grep -c '"event": "request"' "$work/record" || true)
    if [ "$requests" != 1 ]; then
        echo "card $card: expected one request, got $requests" >&2
        fail=1
        continue
    fi
    python3 - "$work/record" "$work/body" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["event"] == "request":
        assert entry["method"] == "POST" and entry["path"] == "/registercard", entry
        open(sys.argv[2], "wb").write(bytes.fromhex(entry["body_hex"]))
PY
    body=$(cat "$work/body")
    prefix='{"smartcard" : "NOT USED", "certificate" : "'
    if [ "${body:0:${#prefix}}" != "$prefix" ] || [ "${body: -2}" != '"}' ]; then
        echo "card $card: unexpected body: $body" >&2
        fail=1
        continue
    fi
    b64=${body:${#prefix}}
    b64=${b64%\"\}}
    if ! printf '%s' "$b64" | base64 -d | openssl x509 -inform DER -outform DER -out "$work/sent.der" 2>/dev/null; then
        echo "card $card: the certificate does not decode" >&2
        fail=1
        continue
    fi
    if ! cmp -s "$work/sent.der" "$CARDSIM_DIR/pki/card$card/auth.der"; then
        echo "card $card: the certificate sent is not the card's authentication certificate" >&2
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "md-host pairing: ok"
exit $fail
