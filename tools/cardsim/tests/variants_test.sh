#!/usr/bin/env bash
# Profiles for negative paths, through PC/SC: cards 0 to 6 are unactivated, no-od, blank,
# malformed-pss-key, unknown-atr, fineid-id-cl-atr5 and org-rsa with another card OID and label.
set -uo pipefail
env_script=${CARDSIM_ENV_SCRIPT:?}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
sw() { # READER APDU...: the status word of the last command, as "90 00"
    local r=$1
    shift
    local args=()
    for a in "$@"; do args+=(-s "$a"); done
    opensc-tool -r "$r" "${args[@]}" 2>&1 | sed -n 's/.*SW1=0x\(..\), SW2=0x\(..\).*/\1 \2/p' | tail -n 1
}

# Unactivated: the AOD gives PIN1 and PIN2 the minimum length 0; VERIFY is refused until the PUK sets them.
pins=$(pkcs15-tool -r 0 --list-pins 2>&1)
[ "$(grep -c 'min_len:0,' <<<"$pins")" = 2 ] && ok "unactivated: PIN1 and PIN2 have minimum length 0" ||
    fail "unactivated pins: $pins"
[ "$(sw 0 00A4000C023F00 002000110C313233340000000000000000)" = "69 84" ] && ok "unactivated: VERIFY gives 69 84" ||
    fail "unactivated VERIFY"
"$env_script" pins 0 | grep $'PIN1\treference=11\ttries=3/3\tverified=no\tset=no' >/dev/null && ok "pins shows PIN1 unset" ||
    fail "pins: $("$env_script" pins 0)"

# Without EF.OD, and without EF.DIR and token information.
[ "$(sw 1 00A4000C023F00 00A4020C025031)" = "6A 82" ] && ok "no-od: EF.OD is missing (6A 82)" || fail "no-od EF.OD"
[ "$(sw 1 00A4000C023F00 00A4020C025032)" = "90 00" ] && ok "no-od: token information is there" || fail "no-od 5032"
[ "$(sw 2 00A4000C023F00 00A4020C022F00)" = "6A 82" ] && ok "blank: EF.DIR is missing" || fail "blank EF.DIR"
[ "$(sw 2 00A4000C023F00 00A4020C025032)" = "6A 82" ] && ok "blank: token information is missing" || fail "blank 5032"

# The PSS key's certificate (OpenSC's parser refuses RSASSA-PSS keys): the card's file equals the
# generated certificate, whose key is an RSASSA-PSS key.
if /usr/bin/python3 - "$CARDSIM_DIR/pki/card3/auth.der" <<'PY'
import sys
from smartcard.System import readers
c = readers()[3].createConnection()
c.connect()
data, sw1, sw2 = c.transmit(list(bytes.fromhex("00A4080C024331")))
want = open(sys.argv[1], "rb").read()
got = b""
while len(got) < len(want):
    n = min(200, len(want) - len(got))
    data, sw1, sw2 = c.transmit([0x00, 0xB0, len(got) >> 8, len(got) & 0xFF, n])
    if (sw1, sw2) != (0x90, 0x00):
        sys.exit(1)
    got += bytes(data)
sys.exit(0 if got == want else 1)
PY
then
    openssl x509 -inform DER -in "$CARDSIM_DIR/pki/card3/auth.der" -noout -text | grep rsassaPss >/dev/null &&
        ok "malformed-pss-key: the card holds the generated RSASSA-PSS certificate" || fail "pss key type"
else
    fail "pss certificate on the card"
fi

# Answers to reset.
atr() { opensc-tool -r "$1" -a 2>&1 | tail -n 1; }
[ "$(atr 4)" = 3b:02:14:50 ] && ok "unknown-atr: $(atr 4)" || fail "unknown-atr: $(atr 4)"
[[ "$(atr 5)" == 3b:8f:80:01:80:31:b8:65:b0:85:05:00:* ]] && ok "fineid-id-cl-atr5: $(atr 5)" || fail "cl atr: $(atr 5)"

# Overrides of card OID and label.
dump=$(pkcs15-tool -r 6 --dump 2>&1)
grep -q 'PKCS#15 Card \[NOT SUPPORTED\]' <<<"$dump" && ok "override: label NOT SUPPORTED" || fail "label override"
out=$(opensc-tool -r 6 -s 00A4080C022F00 -s 00B0000000 2>&1 | grep -E '^([0-9A-F]{2} )+' | cut -c1-48 | tr -d '\n ')
grep -q '730B06092A8176840504020704' <<<"$out" && ok "override: EF.DIR holds card OID 1.2.246.517.4.2.7.4" ||
    fail "oid override: $out"

[ "$failures" -eq 0 ] && echo PASS || echo "$failures failure(s)"
exit $((failures > 0))
