#!/usr/bin/env bash
# The card functions through md-host against simulated cards, checked with peers: the virtual
# files against the card's certificates (openssl) and an independent computation of the container
# GUIDs (python hashlib), the RSA key blob against openssl's modulus, PIN authentication,
# signatures verified by openssl, RSA decryption of openssl's cryptograms and ECDH against
# openssl's derivation.
set -euo pipefail
host=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pki=$CARDSIM_DIR/pki

bad() { echo "FAIL: $*" >&2; fail=1; }

# session CARD OPERATIONS...: one md-host acquisition with operations; output in $work/out.
session() {
    local card=$1
    shift
    rm -rf "$work/out" && mkdir -p "$work/out"
    "$host" acquire "$lib" --reader "Velmora Sim Reader $card " --out "$work/out" "$@" >"$work/log" 2>/dev/null ||
        { bad "md-host on card $card: $(cat "$work/log")"; return 1; }
    grep -qx "status 0x00000000" "$work/log" || { bad "acquire card $card: $(cat "$work/log")"; return 1; }
}

expect() { # OPERATION STATUS
    grep -qx "$1 status $2" "$work/log" || bad "$1: expected $2, got: $(grep -F "$1 status" "$work/log" || echo none)"
}

# to_der RAW DER: an ECDSA signature r||s as the DER SEQUENCE openssl verifies.
to_der() {
    python3 - "$1" "$2" <<'PY'
import sys
raw = open(sys.argv[1], "rb").read()
def integer(b):
    b = b.lstrip(b"\0") or b"\0"
    if b[0] & 0x80:
        b = b"\0" + b
    return bytes([2, len(b)]) + b
half = len(raw) // 2
body = integer(raw[:half]) + integer(raw[half:])
length = bytes([len(body)]) if len(body) < 128 else bytes([0x81, len(body)])
open(sys.argv[2], "wb").write(b"\x30" + length + body)
PY
}

fingerprint() { openssl x509 -inform DER -noout -fingerprint -sha256 -in "$1"; }

check_files() { # CARD IDENTITY(0/1)
    local card=$1 identity=$2 ops=(read:cardid read:cardcf read:cardapps read:mscp/cmapfile read:mscp/kxc00 read:mscp/ksc01)
    [ "$identity" = 1 ] && ops+=(read:mscp/ksc02)
    session "$card" "${ops[@]}" || return
    for op in "${ops[@]}"; do expect "$op" 0x00000000; done
    [ "$(fingerprint "$work/out/kxc00")" = "$(fingerprint "$pki/card$card/auth.der")" ] || bad "card $card kxc00"
    [ "$(fingerprint "$work/out/ksc01")" = "$(fingerprint "$pki/card$card/sign.der")" ] || bad "card $card ksc01"
    if [ "$identity" = 1 ]; then
        [ "$(fingerprint "$work/out/ksc02")" = "$(fingerprint "$pki/card$card/sign2.der")" ] || bad "card $card ksc02"
    fi
    python3 - "$work/out" "$identity" <<'PY' || bad "card $card container map"
import hashlib, struct, sys
out, identity = sys.argv[1], sys.argv[2] == "1"
card_id = open(f"{out}/cardid", "rb").read()
cmap = open(f"{out}/cmapfile", "rb").read()
names = ["_AUTH", "_SIGN"] + (["_SIGN_SEC"] if identity else [])
assert len(cmap) == 86 * len(names), len(cmap)
assert open(f"{out}/cardapps", "rb").read() == b"mscp\0\0\0\0"
assert open(f"{out}/cardcf", "rb").read() == bytes(6)
for i, suffix in enumerate(names):
    h = bytearray(hashlib.sha1((card_id.hex() + suffix).encode()).digest())
    h[7] = (h[7] & 0x0F) | 0x50
    h[8] = 0x80
    d1, d2, d3 = struct.unpack_from("<IHH", h)
    guid = "{%08X-%04X-%04X-%s-%s}" % (d1, d2, d3, h[8:10].hex().upper(), h[10:16].hex().upper())
    record = cmap[86 * i: 86 * (i + 1)]
    text = record[:80].decode("utf-16-le").split("\0")[0]
    assert text == guid, (text, guid)
    assert record[80] == (3 if i == 0 else 1)
PY
}

check_rsa_card() { # CARD
    local card=$1
    openssl x509 -inform DER -in "$pki/card$card/auth.der" -pubkey -noout >"$work/auth.pub"
    openssl x509 -inform DER -in "$pki/card$card/sign.der" -pubkey -noout >"$work/sign.pub"
    printf 'data to sign' >"$work/data"
    openssl dgst -sha256 -binary "$work/data" >"$work/hash"
    printf 'secret message' >"$work/message"
    openssl pkeyutl -encrypt -pubin -inkey "$work/auth.pub" -in "$work/message" -out "$work/cryptogram"
    session "$card" container:0 pin:1:0000 pin:1:1234 sign:0:1:SHA256:pkcs1:"$work/hash" \
        decrypt:0:"$work/cryptogram" pin:4:123456 sign:1:2:SHA256:pss:"$work/hash" || return
    expect container:0 0x00000000
    grep -qx "pin:1:0000 attempts 2" "$work/log" || bad "card $card wrong PIN attempts: $(grep attempts "$work/log")"
    expect pin:1:0000 0x8010006b
    expect pin:1:1234 0x00000000
    expect "sign:0:1:SHA256:pkcs1:$work/hash" 0x00000000
    expect "decrypt:0:$work/cryptogram" 0x00000000
    expect pin:4:123456 0x00000000
    expect "sign:1:2:SHA256:pss:$work/hash" 0x00000000
    local modulus
    modulus=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(); print(b[20:][::-1].hex().upper())' "$work/out/container0")
    [ "Modulus=$modulus" = "$(openssl x509 -inform DER -in "$pki/card$card/auth.der" -noout -modulus)" ] ||
        bad "card $card key blob modulus"
    openssl dgst -sha256 -verify "$work/auth.pub" -signature "$work/out/signature0" "$work/data" >/dev/null ||
        bad "card $card PKCS #1 signature"
    openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto -verify "$work/sign.pub" \
        -signature "$work/out/signature1" "$work/data" >/dev/null || bad "card $card PSS signature"
    cmp -s "$work/out/plain" "$work/message" || bad "card $card decryption"
}

check_ec_card() { # CARD KEYSPEC HASH
    local card=$1 keyspec=$2 hash=$3 dgst
    dgst=$(tr 'A-Z' 'a-z' <<<"${hash/SHA/sha}")
    openssl x509 -inform DER -in "$pki/card$card/auth.der" -pubkey -noout >"$work/auth.pub"
    printf 'data to sign' >"$work/data"
    openssl dgst -"$dgst" -binary "$work/data" >"$work/hash"
    local curve
    curve=$(openssl pkey -pubin -in "$work/auth.pub" -noout -text | sed -n 's/^NIST CURVE: //p')
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$curve" -out "$work/peer.pem" 2>/dev/null
    openssl pkey -in "$work/peer.pem" -pubout -outform DER -out "$work/peer.der"
    python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); n={"P-256":65,"P-384":97,"P-521":133}[sys.argv[2]]; open(sys.argv[3],"wb").write(d[-n:])' \
        "$work/peer.der" "$curve" "$work/peer.point"
    session "$card" pin:1:1234 sign:0:"$keyspec":"$hash":none:"$work/hash" ecdh:"$work/peer.point":"$hash" || return
    expect pin:1:1234 0x00000000
    expect "sign:0:$keyspec:$hash:none:$work/hash" 0x00000000
    expect "ecdh:$work/peer.point:$hash" 0x00000000
    to_der "$work/out/signature0" "$work/sig.der"
    openssl dgst -"$dgst" -verify "$work/auth.pub" -signature "$work/sig.der" "$work/data" >/dev/null ||
        bad "card $card ECDSA signature"
    openssl pkeyutl -derive -inkey "$work/peer.pem" -peerkey "$work/auth.pub" -out "$work/shared"
    openssl dgst -"$dgst" -binary "$work/shared" >"$work/expected"
    cmp -s "$work/out/derived" "$work/expected" || bad "card $card derived key"
}

# Every hash with PKCS #1 v1.5 and PSS on an RSA card, ECDSA with every hash on an EC card.
check_hashes() {
    local card=$1 dgst hash ops=()
    openssl x509 -inform DER -in "$pki/card$card/sign.der" -pubkey -noout >"$work/sign.pub"
    printf 'more data to sign' >"$work/data"
    for hash in SHA1 SHA256 SHA384 SHA512; do
        dgst=$(tr 'A-Z' 'a-z' <<<"$hash")
        openssl dgst -"$dgst" -binary "$work/data" >"$work/$hash"
    done
    for hash in SHA1 SHA256 SHA384 SHA512; do
        for padding in pkcs1 pss; do
            session "$card" pin:4:123456 sign:1:2:$hash:$padding:"$work/$hash" || return
            expect "sign:1:2:$hash:$padding:$work/$hash" 0x00000000
            dgst=$(tr 'A-Z' 'a-z' <<<"$hash")
            local options=()
            [ $padding = pss ] && options=(-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto)
            openssl dgst -"$dgst" "${options[@]}" -verify "$work/sign.pub" -signature "$work/out/signature1" \
                "$work/data" >/dev/null || bad "card $card $hash $padding signature"
        done
    done
}

check_ecdsa_hashes() {
    local card=$1 keyspec=$2 dgst hash
    openssl x509 -inform DER -in "$pki/card$card/auth.der" -pubkey -noout >"$work/auth.pub"
    printf 'ecdsa data' >"$work/data"
    for hash in SHA1 SHA256 SHA384 SHA512; do
        dgst=$(tr 'A-Z' 'a-z' <<<"$hash")
        openssl dgst -"$dgst" -binary "$work/data" >"$work/$hash"
        session "$card" pin:1:1234 sign:0:"$keyspec":$hash:none:"$work/$hash" || return
        expect "sign:0:$keyspec:$hash:none:$work/$hash" 0x00000000
        to_der "$work/out/signature0" "$work/sig.der"
        openssl dgst -"$dgst" -verify "$work/auth.pub" -signature "$work/sig.der" "$work/data" >/dev/null ||
            bad "card $card ECDSA $hash signature"
    done
}

# PIN 1 of card 6: refused lengths send no VERIFY, wrong PINs count down to 0, and then even the
# right PIN is refused (the card answers 69 83, reported as a wrong PIN with no attempts left).
check_pin_states() {
    local card=6 env=("$CARDSIM_ENV_SCRIPT" --dir "$CARDSIM_DIR")
    "${env[@]}" reset-log $card
    session $card pin:1:123 pin:1:1234567890123 || return
    expect pin:1:123 0x8010006b
    expect pin:1:1234567890123 0x8010006b
    "${env[@]}" log $card | grep '^VERIFY' >/dev/null && bad "a refused PIN length reached the card"
    session $card pin:1:9999 || return
    grep -qx "pin:1:9999 attempts 2" "$work/log" || bad "first wrong PIN: $(cat "$work/log")"
    # An identity card gets the PIN as a 12-byte block (the card's log masks the PIN itself).
    "${env[@]}" log $card | grep $'^VERIFY\t002000110C' >/dev/null || bad "identity-card PIN block: $("${env[@]}" log $card)"
    session $card pin:1:9998 || return
    grep -qx "pin:1:9998 attempts 1" "$work/log" || bad "second wrong PIN: $(cat "$work/log")"
    session $card pin:1:9997 || return
    expect pin:1:9997 0x8010006b
    grep -qx "pin:1:9997 attempts 0" "$work/log" || bad "third wrong PIN: $(cat "$work/log")"
    session $card pin:1:1234 || return
    expect pin:1:1234 0x8010006b
    grep -qx "pin:1:1234 attempts 0" "$work/log" || bad "PIN after blocking: $(cat "$work/log")"
}

check_files 0 1
check_files 1 1
check_files 3 0
check_files 4 0
check_rsa_card 0
check_rsa_card 4
check_ec_card 3 3 SHA256
check_ec_card 1 4 SHA384
check_hashes 0
check_hashes 4
check_ecdsa_hashes 3 3
check_ecdsa_hashes 1 4
check_pin_states

[ $fail -eq 0 ] && echo "md-host card functions: ok"
exit $fail
