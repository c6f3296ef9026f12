#!/usr/bin/env bash
# The minidriver's log texts of the card functions, one success and one failure each for the
# virtual files and card properties, the containers, PIN authentication, signing and decryption
# and the elliptic-curve key agreement: the requirement (CMR_) lines on md-host's console and the
# exit lines with their suffixes in the file log, so that a changed text is caught.
set -euo pipefail
host=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pki=$CARDSIM_DIR/pki
bad() { echo "FAIL: $*" >&2; fail=1; }

export VELMORA_MINIDRIVER_ROOT="$work/root"
logdir="$VELMORA_MINIDRIVER_ROOT/C/Program Files/Velmora-ID-minidriver/Log"
mkdir -p "$logdir" "$work/out"
log="$logdir/Velmora-ID-minidriver.log"

openssl dgst -sha256 -binary /dev/null >"$work/hash"
openssl x509 -inform DER -in "$pki/card0/auth.der" -pubkey -noout >"$work/auth0.pub"
printf 'message' | openssl pkeyutl -encrypt -pubin -inkey "$work/auth0.pub" -out "$work/cryptogram"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/peer.pem" 2>/dev/null
openssl pkey -in "$work/peer.pem" -pubout -outform DER -out "$work/peer.der"
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(d[-65:])' \
    "$work/peer.der" "$work/peer.point"

# Cases: CARD | OPERATION | STATUS | SINK (console LEVEL or file FUNCTION) | the line's text.
# Each operation runs in a session of its own, after "pin:1:1234" where it needs the PIN.
cases=$(cat <<CASES
0|read:cardid|0x00000000|file CardReadFile|Exiting the function, with status code: '0x00000000'
0|read:mscp/nothing|0x80100024|file CardReadFile|Exiting the function, with status code: '0x80100024'
0|read:other/cardid|0x80100023|file CardReadFile|Exiting the function, with status code: '0x80100023'
0|property:Read Only Mode:0|0x00000000|file CardGetProperty|Exiting the function, with status code: '0x00000000'
0|property:Read Only Mode:1|0x80100004|console ERROR|CMR_329: dwFlags is invalid.
0|property:Read Only Mode:1|0x80100004|file CardGetProperty|Exiting the function, with status code: '0x80100004'
0|property:free space:0|0x80100004|console ERROR|CMR_325: wszProperty is invalid.
0|property:Card Serial Number:0|0x80100022|file CardGetProperty|Exiting the function, with status code: '0x80100022'
0|container:0|0x00000000|file CardGetContainerInfo|Exiting the function, with status code: '0x00000000'
0|container:9|0x80100030|file CardGetContainerInfo|Exiting the function, with status code: '0x80100030'
0|pin:1:1234|0x00000000|file CardAuthenticateEx|Exiting the function, with status code: '0x00000000'
0|pin:9:1234|0x80100004|console DEBUG|CMR_72: PinId is invalid.
0|pin:1:9999|0x8010006b|console DEBUG|CMR_77: PIN is invalid.
0|pin:1:9999|0x8010006b|console DEBUG|CMR_80: PIN attempts remaining: 2.
0|pin:1:9999|0x8010006b|file CardAuthenticateEx|Exiting the function, with status code: '0x8010006c' or '0x8010006b'
0|pin:1:12|0x8010006b|console DEBUG|CMR_75: cbPinData is invalid.
0|sign:0:1:SHA256:pkcs1:$work/hash|0x00000000|file CardSignData|Exiting the function, with status code: '0x00000000'
0|sign:0:3:SHA256:pkcs1:$work/hash|0x80100004|file CardSignData|Exiting the function, with status code: '0x80100004', dwKeySpec RSA
0|sign:0:1:SHA256:none:$work/hash|0x80100004|file CardSignData|Exiting the function, with status code: '0x80100004', no hashing/signature algorithm.
0|sign:0:1:sha256:pkcs1:$work/hash|0x80100022|file CardSignData|Exiting the function, with status code: '0x80100022', unrecommended algorithm
0|decrypt:0:$work/cryptogram|0x00000000|file CardRSADecrypt|Exiting the function, with status code: '0x00000000'
0|decrypt:1:$work/cryptogram|0x80100004|file CardRSADecrypt|Exiting the function, with status code: '0x80100004' (CMR_417 case 2).
0|decrypt:7:$work/cryptogram|0x80100030|file CardRSADecrypt|Exiting the function, with status code: '0x80100030' (CMR_416).
3|ecdh:$work/peer.point:SHA256|0x00000000|file CardConstructDHAgreement|Exiting the function, with status code: '0x00000000'. Added DH secret agreement to index '1'.
3|ecdh:$work/peer.point:SHA256|0x00000000|file CardDeriveKey|Exiting the function, with status code: '0x00000000'.
3|ecdh:$work/peer.point:SHA-256|0x80100004|file CardDeriveKey|Exiting the function, with status code: '0x80100004'. Invalid hash algorithm.
3|derive:7|0x80100004|file CardDeriveKey|Exiting the function, with status code: '0x80100004'. CMR_447
CASES
)

while IFS='|' read -r card operation status sink text; do
    [ -n "$card" ] || continue
    rm -f "$log"
    if ! "$host" acquire "$lib" --reader "Velmora Sim Reader $card " --out "$work/out" pin:1:1234 "$operation" \
        >"$work/console" 2>/dev/null; then
        bad "md-host on card $card, $operation: $(tail -3 "$work/console")"
        continue
    fi
    grep -qxF "$operation status $status" "$work/console" ||
        bad "$operation: expected status $status, got: $(grep -F "$operation status" "$work/console" || echo none)"
    kind=${sink%% *}
    name=${sink#* }
    if [ "$kind" = console ]; then
        # "[yyyy-mm-dd hh:mm:ss.fffffff] [LEVEL] text"
        grep -qE "^\[[0-9-]{10} [0-9:.]{16}\] \[$name\] $(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$text")\$" \
            "$work/console" || bad "$operation: no console line [$name] $text; got: $(grep -F '] [' "$work/console")"
    else
        # "[yyyy-mm-dd hh:mm:ss] [Function] text" with CR LF.
        grep -qaE "^\[[0-9-]{10} [0-9:]{8}\] \[$name\] $(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$text")"$'\r$' \
            "$log" || bad "$operation: no log line [$name] $text; got: $(grep -aF "[$name]" "$log" | tr -d '\r')"
    fi
done <<<"$cases"
[ $fail -eq 0 ] && echo "md-host log texts: ok"
exit $fail
