#!/usr/bin/env bash
# No PIN in the minidriver's own logs: PIN verification (VERIFY) with a right and a wrong PIN,
# and the PIN change and unblock functions (CHANGE REFERENCE DATA and RESET RETRY COUNTER, which
# the minidriver refuses without a card command) run through md-host with the file log on; the
# console lines and the log file must hold none of the PINs, neither as text nor as hexadecimal
# bytes in any spacing or case. The card's own APDU log shows that the PINs did reach the card
# where they should (and the refused functions sent nothing).
set -euo pipefail
host=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
env=("$CARDSIM_ENV_SCRIPT" --dir "$CARDSIM_DIR")

export VELMORA_MINIDRIVER_ROOT="$work/root"
logdir="$VELMORA_MINIDRIVER_ROOT/C/Program Files/Velmora-ID-minidriver/Log"
mkdir -p "$logdir" "$work/out"
log="$logdir/Velmora-ID-minidriver.log"

# Card 0's PIN 1 is 1234; the other PINs are distinct digit strings that occur nowhere else.
right=1234
wrong=918273
puk=77104685
new=552907
for card in 0 4; do
    "${env[@]}" reset-log $card
    "$host" acquire "$lib" --reader "Velmora Sim Reader $card " --out "$work/out" pin:1:$wrong pin:1:$right \
        unblock:$puk:$new change:$right:$new change:$wrong:$new pin:1:$right >"$work/console.$card" 2>&1 ||
        bad "md-host on card $card: $(tail -3 "$work/console.$card")"
    grep -qx "pin:1:$right status 0x00000000" "$work/console.$card" || bad "card $card: the right PIN failed"
    grep -qx "pin:1:$wrong status 0x8010006b" "$work/console.$card" || bad "card $card: the wrong PIN passed"
    for op in "unblock:$puk:$new" "change:$right:$new" "change:$wrong:$new"; do
        grep -qx "$op status 0x80100022" "$work/console.$card" || bad "card $card: $op was not refused"
    done
    "${env[@]}" log $card >"$work/apdus.$card"
    [ "$(grep -c '^VERIFY' "$work/apdus.$card")" -ge 3 ] || bad "card $card: the PINs did not reach the card"
    grep -qE '^(CHANGE|RESET)' "$work/apdus.$card" && bad "card $card: a refused function sent a card command"
done

# The minidriver's lines: console lines begin with "[time] [LEVEL] ", file lines with
# "[time] [Function] "; md-host's own lines (which name the operations) are left out, and so are
# the time fields, whose digits could match by chance.
{
    grep -ah '^\[' "$work"/console.* | sed -E 's/^\[[^]]*\] \[[^]]*\] //'
    sed -E 's/^\[[^]]*\] \[[^]]*\] //' "$log"
} >"$work/lines"
[ "$(wc -l <"$work/lines")" -gt 20 ] || bad "too few log lines to judge: $(wc -l <"$work/lines")"
grep -q 'CMR_77: PIN is invalid.' "$work/lines" || bad "the wrong PIN left no log line"
squeezed=$(tr -d ' :\r\n\t-' <"$work/lines" | tr 'A-F' 'a-f')
for pin in $right $wrong $puk $new; do
    hex=$(printf '%s' "$pin" | od -An -tx1 | tr -d ' \n')
    grep -qF "$pin" "$work/lines" && bad "PIN $pin appears in the minidriver's log: $(grep -F "$pin" "$work/lines" | head -3)"
    grep -qF "$hex" <<<"$squeezed" && bad "PIN $pin appears as hexadecimal ($hex) in the minidriver's log"
done
[ $fail -eq 0 ] && echo "md-host PIN masking: ok"
exit $fail
