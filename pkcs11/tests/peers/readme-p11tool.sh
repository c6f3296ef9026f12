#!/bin/bash
# The README's advice on p11tool, tried on a simulated identity card (reader 0, slots 0 and 1):
# p11tool with --login and a token URI loses a PIN-2 try, as the README warns, and the commands it
# offers instead run without a refused VERIFY and leave every try and no PIN verified.
#   readme-p11tool.sh MODULE README
module=$1
readme=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

# The indented commands of the README's PKCS #11 section, without its MODULE line.
commands=$(awk '/^## PKCS #11 module/ { inside = 1; next } /^## / { inside = 0 }
                inside && /^    / { sub(/^    /, ""); print }' "$readme" | grep -v '^MODULE=')
[ "$(grep -c . <<<"$commands")" -ge 3 ] || fail "the README's PKCS #11 section offers no commands"

tries_full() { ! card pins 0 | grep -E '^PIN[12]' | grep -qv 'tries=3/3'; }
verified() { card pins 0 | grep -q 'verified=yes'; }

# The warning: one PIN-2 try lost per run.
card reset-log 0
GNUTLS_PIN=1234 p11tool --provider "$module" --login --list-all 'pkcs11:token=HENKILOKORTTI' >/dev/null 2>&1
log=$(card log 0)
grep -q $'^VERIFY\t002000820C[*]*\t63C2' <<<"$log" || fail "p11tool with a token URI did not try PIN 1 as PIN 2: $log"
# A right PIN 2 gives the try back.
tool --slot 1 --login --pin 123456 --list-objects >/dev/null || fail "PIN 2 login"
tries_full || fail "the PIN-2 try did not come back"

# The commands the README offers, with this run's module, PINs and the authentication key's id.
id=$(tool --slot 0 --list-objects --type pubkey | sed -n 's/^ *ID: *//p' | head -1)
[ -n "$id" ] || fail "no public key id in slot 0"
key_id=$(sed 's/\(..\)/%\1/g' <<<"$id" | tr a-f A-F)
card reset-log 0
while IFS= read -r command; do
    echo "+ $command"
    MODULE=$module PIN1=1234 PIN2=123456 KEY_ID=$key_id bash -c "$command" >"$work/out" 2>&1 || {
        grep -v '^\[20' "$work/out"
        fail "README command failed: $command"
    }
done <<<"$commands"
log=$(card log 0)
printf '%s\n' "$log" | grep -E '^(VERIFY|PSO)'
grep -q $'^VERIFY\t[^\t]*\t63C' <<<"$log" && fail "a README command had a PIN refused"
grep -q $'^PSO COMPUTE DIGITAL SIGNATURE\t[^\t]*\t9000' <<<"$log" || fail "the PIN-1 key signed nothing"
tries_full || fail "a README command cost a PIN try"
verified && fail "a PIN stays verified after the README's commands"
echo "README's p11tool advice holds"
