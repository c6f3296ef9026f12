#!/bin/bash
# The module as outside hosts use it, on the fixture's cards (slot 0: an RSA identity card, slot 2:
# an organisation card with EC keys): OpenSSL's pkcs11 engine signing and making a certificate
# request, pkcs11-tool's self-test with login, and its thread test with eight threads.
#   peers.sh MODULE
module=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

# Both slots of a card carry the same token label, serial and model, so a pkcs11: URI of the engine
# (libp11 0.4, which knows no slot-id) matches two slots; its own form slot_N-id_HEX names one.
cat >"$work/openssl.cnf" <<CONF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $(find /usr/lib -path '*engines-3/pkcs11.so' | head -1)
MODULE_PATH = $module
PIN = 1234
init = 0
CONF
echo "data to sign" >"$work/data"

for slot in 0 2; do
    listing=$(pkcs11-tool --module "$module" --slot "$slot" -O --login --pin 1234 2>/dev/null)
    id=$(grep -A3 '^Private Key Object' <<<"$listing" | sed -n 's/^ *ID: *//p' | head -1)
    [ -n "$id" ] || fail "slot $slot: no private key after login"
    pkcs11-tool --module "$module" --slot "$slot" --read-object --type cert --id "$id" -o "$work/cert$slot.der" \
        2>/dev/null || fail "slot $slot: certificate read"
    openssl x509 -inform der -in "$work/cert$slot.der" -pubkey -noout >"$work/pub$slot.pem" || fail "public key"

    OPENSSL_CONF="$work/openssl.cnf" openssl dgst -sha256 -engine pkcs11 -keyform engine \
        -sign "slot_$slot-id_$id" -out "$work/sig$slot" "$work/data" 2>"$work/err" || {
        cat "$work/err"
        fail "slot $slot: openssl dgst -sign through the engine"
    }
    openssl dgst -sha256 -verify "$work/pub$slot.pem" -signature "$work/sig$slot" "$work/data" ||
        fail "slot $slot: signature does not verify"

    OPENSSL_CONF="$work/openssl.cnf" openssl req -new -engine pkcs11 -keyform engine -key "slot_$slot-id_$id" \
        -subj "/CN=Velmora test $slot" -out "$work/req$slot.pem" 2>"$work/err" || {
        cat "$work/err"
        fail "slot $slot: openssl req -new through the engine"
    }
    openssl req -verify -in "$work/req$slot.pem" -noout || fail "slot $slot: request signature"

    out=$(pkcs11-tool --module "$module" --slot "$slot" --test --login --pin 1234 2>&1)
    status=$?
    grep -v '^\[20' <<<"$out"
    [ "$status" -eq 0 ] || fail "slot $slot: pkcs11-tool --test exit $status"
    grep -q '^No errors' <<<"$out" || fail "slot $slot: pkcs11-tool --test reported errors"
done

threads=()
for _ in 1 2 3 4 5 6 7 8; do
    threads+=(--test-threads ILGISLT0S0T1T2T3)
done
out=$(pkcs11-tool --module "$module" "${threads[@]}" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "pkcs11-tool --test-threads exit $status"
results=$(grep -v '^\[20' <<<"$out" | grep ' returned ')
printf '%s\n' "$results"
[ "$(grep -c 'returned CKR_OK' <<<"$results")" -ge 8 ] || fail "--test-threads: too few results"
grep -vE 'returned (CKR_OK|CKR_CRYPTOKI_ALREADY_INITIALIZED)$' <<<"$results" | grep -q . &&
    fail "--test-threads: a call failed"
echo "peers: ok"
