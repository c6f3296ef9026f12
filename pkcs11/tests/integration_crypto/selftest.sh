#!/bin/bash
# pkcs11-tool's self-test with login on every slot of the fixture's cards: card 0 an RSA identity
# card (slots 0 and 1), card 1 an organisation card with EC keys (2 and 3), card 2 a professional
# card with RSA 3072 keys (4 and 5). The odd slots are the PIN-2 slots, whose keys want a
# context-specific login before each signature. No PIN try may be lost on the way.
#   selftest.sh MODULE
module=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"
for slot in 0 1 2 3 4 5; do
    pin=1234
    [ $((slot % 2)) -eq 1 ] && pin=123456
    out=$(pkcs11-tool --module "$module" --slot "$slot" --test --login --pin "$pin" 2>&1)
    status=$?
    grep -v '^\[20' <<<"$out"
    [ "$status" -eq 0 ] || fail "slot $slot: pkcs11-tool --test exit $status"
    grep -q '^No errors' <<<"$out" || fail "slot $slot: pkcs11-tool --test reported errors"
done
for card in 0 1 2; do
    pins=$(card pins "$card")
    printf '%s\n' "$pins"
    grep -E '^PIN[12]' <<<"$pins" | grep -v 'tries=3/3' && fail "card $card: a PIN try was lost"
    grep 'verified=yes' <<<"$pins" && fail "card $card: a PIN stays verified"
done
echo "self-test: no errors on all six slots"
