#!/bin/bash
# The module against its peers on the fixture's simulated cards: pkcs11-tool (slots, mechanisms,
# PIN change, PIN and token initialisation), python3-pykcs11 (logins) and NSS (modutil, certutil).
#   peers.sh MODULE SCRIPT_FOLDER
module=$1
here=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

out=$(tool -L)
printf '%s\n' "$out"
[ "$(grep -c '^Slot ' <<<"$out")" -eq 4 ] || fail "four slots expected"
grep -q '(PIN2-slot)' <<<"$out" || fail "no PIN2 slot"
grep -q 'token label *: ORGANISATION CARD' <<<"$out" || fail "no token label"

out=$(tool -M --slot 2)
printf '%s\n' "$out"
grep -q 'ECDSA' <<<"$out" || fail "no ECDSA mechanism on the EC card"

card reset-log 1
tool --slot 2 --change-pin --pin 1234 --new-pin 4321 | grep -q 'PIN successfully changed' || fail "change-pin"
tool --slot 2 --change-pin --pin 4321 --new-pin 1234 | grep -q 'PIN successfully changed' || fail "change-pin back"
tool --slot 2 --init-token --so-pin 12345678 --label x | grep -q 'successfully initialized' || fail "init-token"
tool --slot 2 --init-pin --login --login-type so --so-pin 12345678 --new-pin 1234 |
    grep -q 'User PIN successfully initialized' || fail "init-pin"
log=$(card log 1)
printf '%s\n' "$log"
for command in 'VERIFY' 'CHANGE REFERENCE DATA' 'RESET RETRY COUNTER'; do
    grep -q "^$command" <<<"$log" || fail "no $command in the APDU log"
done

/usr/bin/python3 "$here/pykcs11_login.py" "$module" 2>/dev/null || fail "python3-pykcs11 logins"

modutil -create -force -dbdir "sql:$work" >/dev/null 2>&1 || fail "modutil -create"
modutil -force -dbdir "sql:$work" -add velmora -libfile "$module" >/dev/null 2>&1 || fail "modutil -add"
out=$(modutil -dbdir "sql:$work" -list 2>/dev/null)
printf '%s\n' "$out"
grep -q 'slots: 4 slots attached' <<<"$out" || fail "modutil shows no four slots"
grep -q 'token: ORGANISATION CARD' <<<"$out" || fail "modutil shows no token"
out=$(certutil -d "sql:$work" -U 2>/dev/null)
printf '%s\n' "$out"
grep -q 'token: ORGANISATION CARD' <<<"$out" || fail "certutil lists no token"
echo "all peers passed"
