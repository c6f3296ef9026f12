#!/bin/bash
# One card shared by processes, on the identity card's PIN-1 slot (slot 0):
#  - a host that forks after logging in: its child finalises, exits through a finalising exit
#    handler, or initialises the module afresh and signs; the parent's session and signatures go on;
#  - a long-lived signer signs all along, logging in again where another process's end undid its
#    login, while a short-lived signer logs in, signs and ends 20 times (by C_Logout, C_Finalize or
#    exit()) and pkcs11-tool signs 30 times, the runs one after another; every run succeeds and
#    every pkcs11-tool signature verifies.
# Every PIN try counter is full at the end and no PIN stays verified.
#   processes.sh MODULE HOST
module=$1
host=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

failures=0
report() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The host's own lines; the module's log lines are left out.
errors() { grep -v '^\[20[0-9][0-9]-' "$1" >&2; }

for mode in fork-finalize fork-exit fork-init; do
    "$host" "$module" "$mode" 0 1234 2>"$work/err" || {
        errors "$work/err"
        report "$mode"
    }
done

# The long-lived signer, and the number of its signatures so far.
"$host" "$module" signer 0 1234 "$work/stop" >"$work/signer" 2>"$work/signer.err" &
signer=$!
signatures() { grep -c '^signed' "$work/signer"; }
# Waits until the signer has made two signatures more than it had: the second of them was begun
# after the run that ended before this call, so it needed the login that this run's end undid. The
# runs go on when the signer has ended (it is reported at the end).
progress() {
    local wanted=$(($(signatures) + 2))
    for _ in $(seq 1200); do
        [ "$(signatures)" -ge "$wanted" ] && return 0
        kill -0 "$signer" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

echo "data to sign" >"$work/data"
listing=$(tool --slot 0 -O --login --pin 1234)
id=$(grep -A3 '^Private Key Object' <<<"$listing" | sed -n 's/^ *ID: *//p' | head -1)
tool --slot 0 --read-object --type cert --id "$id" -o "$work/cert.der"
openssl x509 -inform der -in "$work/cert.der" -pubkey -noout >"$work/pub.pem" || fail "no certificate for key $id"

ends=(logout finalize exit)
runs=0
for run in $(seq 30); do
    progress
    if [ "$run" -le 20 ]; then
        "$host" "$module" once 0 1234 "${ends[run % 3]}" 2>"$work/err" || {
            errors "$work/err"
            report "short-lived signer, run $run (${ends[run % 3]})"
        }
        runs=$((runs + 1))
        progress
    fi
    tool --slot 0 --login --pin 1234 --sign --mechanism SHA256-RSA-PKCS --id "$id" -i "$work/data" \
        -o "$work/sig" || report "pkcs11-tool, run $run"
    openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/sig" "$work/data" >/dev/null ||
        report "pkcs11-tool, run $run: the signature does not verify"
    runs=$((runs + 1))
done
touch "$work/stop"
wait "$signer" || {
    errors "$work/signer.err"
    report "the long-lived signer ended with an error after $(signatures) signatures and $runs other runs"
}
logins=$(grep -c '^login' "$work/signer")
echo "long-lived signer: $(signatures) signatures, $logins logins again, beside $runs other runs"
[ "$logins" -ge "$runs" ] || report "the signer logged in again $logins times after $runs runs that ended its login"

pins=$(card pins 0)
printf '%s\n' "$pins"
grep -q 'verified=yes' <<<"$pins" && report "a PIN stays verified"
grep -E 'tries=([0-9]+)/([0-9]+)' -o <<<"$pins" | while IFS='=/' read -r _ left all; do
    [ "$left" = "$all" ] || echo "not full"
done | grep -q . && report "a PIN try counter is not full"
[ "$failures" -eq 0 ] || exit 1
echo "processes: ok"
