#!/usr/bin/env bash
# The simulated cards through real PC/SC and HTTP, with peers nobody here wrote: OpenSC's
# opensc-tool and pkcs15-tool, pyscard, openssl and curl. Runs inside a velmora_card_fixture
# with the profiles fineid-id-rsa org-ec fineid-id-ec personnel-ias pro-rsa3072 (cards 0 to 4).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
env_script=${CARDSIM_ENV_SCRIPT:?}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

atr_text() { "$CARDSIM_BIN" atr "$1" | sed 's/../&:/g; s/:$//' | tr 'A-F' 'a-f'; }

# 1. Answer to reset and the PKCS #15 application.
i=0
for p in fineid-id-rsa org-ec fineid-id-ec personnel-ias pro-rsa3072; do
    got=$(opensc-tool -r "$i" -a 2>&1 | tail -n 1)
    [ "$got" = "$(atr_text "$p")" ] && ok "card $i ($p): ATR $got" || fail "card $i ATR: $got"
    out=$(opensc-tool -r "$i" -s 00A4040C0CA000000063504B43532D3135 2>&1)
    grep -q 'SW1=0x90, SW2=0x00' <<<"$out" && ok "card $i: SELECT of the PKCS #15 AID gives 90 00" ||
        fail "card $i select: $out"
    i=$((i + 1))
done

# 2. pkcs15-tool reads the certificates, equal to the generated ones.
for i in 0 1; do
    list=$(pkcs15-tool -r "$i" --list-certificates 2>&1)
    for role in auth sign; do
        label="Authentication certificate"
        [ "$role" = sign ] && label="Signing certificate"
        id=$(awk -v l="[$label]" 'index($0, l) { f = 1 } f && /ID *:/ { print $3; exit }' <<<"$list")
        if [ -z "$id" ]; then
            fail "card $i: pkcs15-tool lists no '$label': $list"
            continue
        fi
        pkcs15-tool -r "$i" --read-certificate "$id" -o "$tmp/c$i$role.pem" >/dev/null 2>&1
        if cmp -s <(openssl x509 -in "$tmp/c$i$role.pem" -outform DER 2>/dev/null) "$CARDSIM_DIR/pki/card$i/$role.der"; then
            ok "card $i: pkcs15-tool --read-certificate $id equals the generated $role certificate"
        else
            fail "card $i: certificate $id differs from $CARDSIM_DIR/pki/card$i/$role.der"
        fi
    done
done
pkcs15-tool -r 0 --list-pins 2>&1 | grep 'Reference *: 17' >/dev/null && ok "pkcs15-tool lists PIN1 (reference 0x11)" ||
    fail "pkcs15-tool --list-pins"

# 3. Card sessions: PINs, signatures verified by openssl, deciphering, ECDH.
kinds=(identity other identity oberthur other)
for i in 0 1 2 3 4; do
    if /usr/bin/python3 "$here/card_session.py" "$i" "$CARDSIM_DIR/pki/card$i" "${kinds[$i]}" >"$tmp/s$i.log" 2>&1; then
        ok "card $i: session script passed ($(grep -c '^ok' "$tmp/s$i.log") checks)"
    else
        fail "card $i: session script"
        cat "$tmp/s$i.log"
    fi
done

# 4. Switches: quirk, log counts, insertion and removal.
"$env_script" quirk 0 select-6a86 on >/dev/null
out=$(opensc-tool -r 0 -s 00A4000C023F00 -s 00A4010C025016 2>&1)
grep -q 'SW1=0x6A, SW2=0x86' <<<"$out" && ok "quirk select-6a86: SELECT with P1 01 gives 6A 86" || fail "quirk: $out"
"$env_script" quirk 0 select-6a86 off >/dev/null
"$env_script" reset-log 0 >/dev/null
opensc-tool -r 0 -s 00A4000C023F00 -s 00A4000C023F00 >/dev/null 2>&1
[ "$("$env_script" counts 0 | awk -F'\t' '$1 == "SELECT" { print $2 }')" = 2 ] && ok "APDU log counts two SELECTs" ||
    fail "counts: $("$env_script" counts 0)"
"$env_script" log 0 | grep $'^SELECT\t00A4000C023F00\t9000' >/dev/null && ok "APDU log lists the command and its status" ||
    fail "log: $("$env_script" log 0)"
# The per-APDU delay takes effect: every APDU the card answers (its log counts them, including
# what opensc-tool sends on its own) waits the delay first, so their number times the delay is
# a lower bound of the time the exchange took. No upper bound: the machine may be slow.
# Eight commands of 300 ms each take well over what opensc-tool needs without a delay.
delay_ms=300
selects=()
for _ in 1 2 3 4 5 6 7 8; do selects+=(-s 00A4000C023F00); done
"$env_script" reset-log 0 >/dev/null
if "$env_script" delay 0 "$delay_ms" >/dev/null; then
    started=$(date +%s%N)
    opensc-tool -r 0 "${selects[@]}" >/dev/null 2>&1
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    "$env_script" delay 0 0 >/dev/null
    apdus=$("$env_script" counts 0 | awk -F'\t' '{ n += $2 } END { print n + 0 }')
    if [ "$apdus" -ge 8 ] && [ "$elapsed_ms" -ge $((apdus * delay_ms)) ]; then
        ok "per-APDU delay: $apdus APDUs took $elapsed_ms ms (at least $apdus x $delay_ms ms)"
    else
        fail "per-APDU delay: $apdus APDUs took $elapsed_ms ms, less than $apdus x $delay_ms ms"
    fi
else
    fail "delay 0 $delay_ms refused"
fi

"$env_script" remove 1 >/dev/null
gone=""
for _ in $(seq 1 50); do
    out=$(opensc-tool -r 1 -a 2>&1)
    if grep -qi 'not present' <<<"$out"; then gone=yes; break; fi
    sleep 0.2
done
[ -n "$gone" ] && ok "card 1 removed: PC/SC reports no card" || fail "removal not seen"
"$env_script" insert 1 >/dev/null
back=""
for _ in $(seq 1 50); do
    if [ "$(opensc-tool -r 1 -a 2>&1 | tail -n 1)" = "$(atr_text org-ec)" ]; then back=yes; break; fi
    sleep 0.2
done
[ -n "$back" ] && ok "card 1 inserted again: ATR readable" || fail "insertion not seen"

# 5. HTTP front end of the desktop's virtual-card mode.
state=$(curl -s "$CARDSIM_URL/card/state?simulatorId=t")
[ "$state" = '{"state":"CardConnected"}' ] && ok "GET /card/state: $state" || fail "state: $state"
body=$(printf '{\n    "apduCommand": "%s",\n    "simulatorId": "t"\n}\n' "$(echo 00A4040C0CA000000063504B43532D3135 | xxd -r -p | base64)")
resp=$(curl -s -H 'Content-Type: application/json' --data-binary "$body" "$CARDSIM_URL/card/apdu")
[ "$resp" = '{"response":"kAA="}' ] && ok "POST /card/apdu: SELECT answers 90 00 ($resp)" || fail "apdu: $resp"
code=$(curl -s -o /dev/null -w '%{http_code}' --data-binary '{"apduCommand": 12' "$CARDSIM_URL/card/apdu")
[ "$code" = 400 ] && ok "malformed JSON: 400" || fail "malformed JSON: $code"
code=$(curl -s -o /dev/null -w '%{http_code}' --data-binary '{"apduCommand":"!!","simulatorId":"t"}' "$CARDSIM_URL/card/apdu")
[ "$code" = 400 ] && ok "bad Base64: 400" || fail "bad Base64: $code"
host=${CARDSIM_URL#http://}
exec 3<>"/dev/tcp/${host%:*}/${host#*:}"
printf 'NONSENSE\r\n\r\n' >&3
line=$(head -n 1 <&3 | tr -d '\r')
exec 3>&-
[ "$line" = "HTTP/1.1 400 Bad Request" ] && ok "malformed request line: $line" || fail "malformed request: $line"
"$env_script" remove card0 >/dev/null
state=$(curl -s "$CARDSIM_URL/card/state?simulatorId=card0")
[ "$state" = '{"state":"CardRemoved"}' ] && ok "removed card: $state" || fail "removed state: $state"
"$env_script" reader card0 detach >/dev/null
state=$(curl -s "$CARDSIM_URL/card/state?simulatorId=card0")
[ "$state" = '{"state":"ReaderDisconnected"}' ] && ok "detached reader: $state" || fail "detached state: $state"
"$env_script" reader card0 attach >/dev/null
"$env_script" insert card0 >/dev/null

[ "$failures" -eq 0 ] && echo PASS || echo "$failures failure(s)"
exit $((failures > 0))
