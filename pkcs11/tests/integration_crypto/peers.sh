#!/bin/bash
# Signing, verification and decryption through pkcs11-tool on the fixture's simulated cards,
# checked with openssl against the certificates' keys; an NSS certificate request; then the
# python3-pykcs11 checks.
# Card 0 (slots 0 and 1) is a MultiApp identity card with RSA 2048 keys, card 1 (slot 2) an
# organisation card with EC keys, card 2 (slot 4) a professional card with RSA 3072 keys.
#   peers.sh MODULE SCRIPT_FOLDER
module=$1
here=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"
pki="$CARDSIM_DIR/pki"
cd "$work" || exit 1
openssl x509 -inform der -in "$pki/card0/auth.der" -pubkey -noout >auth.pub || fail "auth key"
openssl x509 -inform der -in "$pki/card0/sign.der" -pubkey -noout >sign.pub || fail "sign key"
openssl x509 -inform der -in "$pki/card1/auth.der" -pubkey -noout >ec.pub || fail "ec key"
openssl x509 -inform der -in "$pki/card2/auth.der" -pubkey -noout >auth3072.pub || fail "3072 key"
openssl pkey -pubin -in auth3072.pub -noout -text | grep -q '(3072 bit)' || fail "card 2's key is not RSA 3072"
printf 'data to sign' >data
openssl dgst -sha256 -binary data >digest
{
    printf '\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20'
    cat digest
} >digestinfo
# The key of each slot that pkcs11-tool should use, by its CKA_ID.
key_id() { tool --slot "$1" --login --pin "$2" -O --type privkey | grep -a -A2 "$3" | sed -n 's/^ *ID: *//p' | head -1; }
auth_id=$(key_id 0 1234 'RSA')
sign_id=$(key_id 1 123456 'RSA')
auth3072_id=$(key_id 4 1234 'RSA')
[ -n "$auth_id" ] && [ -n "$sign_id" ] && [ -n "$auth3072_id" ] || fail "key identifiers"

card reset-log 0
tool --slot 0 --login --pin 1234 --id "$auth_id" --sign -m SHA256-RSA-PKCS -i data -o s1 || fail "sign SHA256-RSA-PKCS"
openssl dgst -sha256 -verify auth.pub -signature s1 data || fail "openssl dgst -verify SHA256-RSA-PKCS"
tool --slot 0 --login --pin 1234 --id "$auth_id" --sign -m RSA-PKCS -i digestinfo -o s2 || fail "sign RSA-PKCS"
openssl pkeyutl -verify -pubin -inkey auth.pub -in digest -sigfile s2 -pkeyopt digest:sha256 ||
    fail "openssl pkeyutl -verify RSA-PKCS"
# The signing key through the context-specific login.
tool --slot 1 --login --pin 123456 --id "$sign_id" --sign -m SHA256-RSA-PKCS -i data -o s3 || fail "sign with PIN2"
openssl dgst -sha256 -verify sign.pub -signature s3 data || fail "openssl verify of the PIN2 signature"
log=$(card log 0)
printf '%s\n' "$log"
grep -q '^PSO HASH' <<<"$log" || fail "no PSO HASH on the MultiApp card"
grep -q '^PSO COMPUTE DIGITAL SIGNATURE	002A9E9A00	' <<<"$log" || fail "no PSO CDS without data"

card reset-log 1
tool --slot 2 --login --pin 1234 --sign -m ECDSA-SHA256 -f openssl -i data -o s4 || fail "sign ECDSA-SHA256"
openssl dgst -sha256 -verify ec.pub -signature s4 data || fail "openssl verify ECDSA-SHA256"
tool --slot 2 --login --pin 1234 --sign -m ECDSA -f openssl -i digest -o s5 || fail "sign ECDSA"
openssl pkeyutl -verify -pubin -inkey ec.pub -in digest -sigfile s5 || fail "openssl verify ECDSA"
log=$(card log 1)
printf '%s\n' "$log"
grep -q '^PSO HASH' <<<"$log" && fail "PSO HASH on a card that takes the digest in PSO CDS"
grep -q '^PSO COMPUTE DIGITAL SIGNATURE	002A9E9A20' <<<"$log" || fail "no PSO CDS with the digest"

out=$(tool --slot 0 --verify -m SHA256-RSA-PKCS --id "$auth_id" -i data --signature-file s1)
grep -q 'Signature is valid' <<<"$out" || fail "pkcs11-tool --verify of a good signature: $out"
cp s1 flipped
printf '\x01' | dd of=flipped bs=1 seek=17 conv=notrunc 2>/dev/null
cmp -s s1 flipped && printf '\x02' | dd of=flipped bs=1 seek=17 conv=notrunc 2>/dev/null
out=$(tool --slot 0 --verify -m SHA256-RSA-PKCS --id "$auth_id" -i data --signature-file flipped)
grep -q 'Invalid signature' <<<"$out" || fail "pkcs11-tool --verify of a flipped bit: $out"

card reset-log 0
printf 'secret message' >plain
openssl pkeyutl -encrypt -pubin -inkey auth.pub -in plain -out c1 || fail "openssl encrypt"
tool --slot 0 --login --pin 1234 --id "$auth_id" --decrypt -m RSA-PKCS -i c1 -o p1 || fail "decrypt RSA-PKCS"
cmp -s p1 plain || fail "RSA-PKCS plain text"
openssl pkeyutl -encrypt -pubin -inkey auth.pub -in plain -out c2 -pkeyopt rsa_padding_mode:oaep \
    -pkeyopt rsa_oaep_md:sha1 || fail "openssl OAEP encrypt"
tool --slot 0 --login --pin 1234 --id "$auth_id" --decrypt -m RSA-PKCS-OAEP --hash-algorithm SHA-1 --mgf MGF1-SHA1 \
    -i c2 -o p2 || fail "decrypt RSA-PKCS-OAEP"
cmp -s p2 plain || fail "OAEP plain text"
log=$(card log 0)
printf '%s\n' "$log"
grep -q '^PSO DECIPHER	102A8086' <<<"$log" || fail "no chained PSO DECIPHER"

# The same with the 3072-bit key: 385 bytes of padding indicator and cryptogram, sent as a chained
# part of 255 bytes and a last part of 130.
card reset-log 2
openssl pkeyutl -encrypt -pubin -inkey auth3072.pub -in plain -out c3 || fail "openssl encrypt 3072"
[ "$(stat -c %s c3)" = 384 ] || fail "3072-bit cryptogram length"
tool --slot 4 --login --pin 1234 --id "$auth3072_id" --decrypt -m RSA-PKCS -i c3 -o p3 || fail "decrypt RSA-PKCS 3072"
cmp -s p3 plain || fail "RSA-PKCS 3072 plain text"
openssl pkeyutl -encrypt -pubin -inkey auth3072.pub -in plain -out c4 -pkeyopt rsa_padding_mode:oaep \
    -pkeyopt rsa_oaep_md:sha1 || fail "openssl OAEP encrypt 3072"
# The card removes the padding that the mechanism names: a PKCS #1 v1.5 cryptogram is no OAEP one.
tool --slot 4 --login --pin 1234 --id "$auth3072_id" --decrypt -m RSA-PKCS-OAEP --hash-algorithm SHA-1 \
    --mgf MGF1-SHA1 -i c3 -o p4 && fail "a PKCS #1 v1.5 cryptogram decrypted as OAEP"
tool --slot 4 --login --pin 1234 --id "$auth3072_id" --decrypt -m RSA-PKCS-OAEP --hash-algorithm SHA-1 \
    --mgf MGF1-SHA1 -i c4 -o p4 || fail "decrypt RSA-PKCS-OAEP 3072"
cmp -s p4 plain || fail "OAEP 3072 plain text"
log=$(card log 2)
printf '%s\n' "$log"
[ "$(grep -c '^PSO DECIPHER	102A8086FF81' <<<"$log")" -ge 2 ] || fail "no chained first PSO DECIPHER part for 3072"
[ "$(grep -c '^PSO DECIPHER	002A808682[0-9A-F]*	9000	14$' <<<"$log")" -ge 2 ] ||
    fail "no last PSO DECIPHER part of 130 bytes answering the plain text for 3072"

# NSS: a certificate request signed with the card's key.
mkdir nss
modutil -create -force -dbdir sql:nss >/dev/null 2>&1 || fail "modutil -create"
modutil -force -dbdir sql:nss -add velmora -libfile "$module" >/dev/null 2>&1 || fail "modutil -add"
echo 1234 >pin
nss_id=$(certutil -d sql:nss -K -h HENKILOKORTTI -f pin 2>/dev/null | sed -n 's/^< *0> rsa *\([0-9a-f]*\).*/\1/p')
[ -n "$nss_id" ] || fail "certutil -K lists no RSA key"
head -c 64 /dev/urandom >noise
certutil -R -d sql:nss -h HENKILOKORTTI -k "$nss_id" -s "CN=Velmora Test" -f pin -z noise -Z SHA256 \
    -o req.der >/dev/null 2>&1 || fail "certutil -R"
openssl req -inform der -in req.der -verify -noout 2>&1 | grep -q 'verify OK' || fail "openssl req -verify"

card reset-log 0
/usr/bin/python3 "$here/pykcs11_crypto.py" "$module" "$CARDSIM_ENV_SCRIPT" 2>/dev/null || fail "python3-pykcs11"
echo "all peers passed"
