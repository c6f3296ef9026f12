#!/bin/bash
# The card objects against the module's peers on the fixture's simulated cards: pkcs11-tool's object
# listing and certificate read, p11tool's listing, NSS's certificate list and python3-pykcs11.
#   peers.sh MODULE SCRIPT_FOLDER
module=$1
here=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

# Private objects show only after login.
out=$(tool --slot 0 -O)
[ "$(grep -c '^Private Key Object' <<<"$out")" -eq 0 ] || fail "slot 0: a private key shown before login"
out=$(tool --slot 0 -O --login --pin 1234)
printf '%s\n' "$out"
[ "$(grep -c '^Certificate Object' <<<"$out")" -eq 5 ] || fail "slot 0: five certificates expected"
[ "$(grep -c '^Public Key Object' <<<"$out")" -eq 1 ] || fail "slot 0: one public key expected"
[ "$(grep -c '^Private Key Object' <<<"$out")" -eq 1 ] || fail "slot 0: one private key expected"
grep -q 'CN=Velmora Test Root CA 1' <<<"$out" || fail "slot 0: no CA certificate"
auth_id=$(grep -A3 '^Private Key Object' <<<"$out" | sed -n 's/^ *ID: *//p')
[ -n "$auth_id" ] || fail "no key id"

out=$(tool --slot 1 -O --login --pin 123456)
printf '%s\n' "$out"
[ "$(grep -c '^Private Key Object' <<<"$out")" -eq 2 ] || fail "PIN-2 slot: two signing keys expected"
[ "$(grep -c '^Public Key Object' <<<"$out")" -eq 2 ] || fail "PIN-2 slot: two public keys expected"
grep -q "$auth_id" <<<"$out" && fail "PIN-2 slot shows the authentication key"

tool --slot 0 --read-object --type cert --id "$auth_id" -o "$work/auth.der" || fail "read-object"
cmp "$work/auth.der" "$CARDSIM_DIR/pki/card0/auth.der" || fail "certificate bytes differ"

url=$(p11tool --provider "$module" --list-token-urls 2>/dev/null | head -1)
out=$(p11tool --provider "$module" --list-all "$url" 2>/dev/null)
printf '%s\n' "$out"
# Both slots of a card carry the same token label, serial and model, so the token URL names both:
# five certificates in the first, six in the PIN-2 slot.
[ "$(grep -c 'Type: X.509 Certificate' <<<"$out")" -eq 11 ] || fail "p11tool: eleven certificates expected"
grep -q 'Type: Public key' <<<"$out" || fail "p11tool: no public key"

mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password || fail "certutil -N"
echo | modutil -dbdir "sql:$work/nss" -add velmora -libfile "$module" -force >/dev/null 2>&1 || fail "modutil"
out=$(certutil -d "sql:$work/nss" -L -h all 2>/dev/null)
printf '%s\n' "$out"
[ "$(grep -c 'u,u,u' <<<"$out")" -ge 3 ] || fail "certutil: the cards' user certificates expected"

/usr/bin/python3 "$here/pykcs11_objects.py" "$module" 2>/dev/null || fail "pykcs11"
echo "peers: ok"
