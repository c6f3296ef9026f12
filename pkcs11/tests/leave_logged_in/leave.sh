#!/bin/bash
# A host that ends without C_Logout and C_Finalize leaves no PIN verified on the card: after it,
# another process's PSO COMPUTE DIGITAL SIGNATURE without VERIFY gets 6982. The host signs with the
# identity card's authentication key (PIN 1) and ends by exit(), by returning from main, by
# unloading the module, after a forked child of its own has exited (which must not reset the
# parent's card) and by exit() while another of its threads waits in C_WaitForSlotEvent; then it
# logs in to the PIN-2 slot and returns.
#   leave.sh MODULE HOST
module=$1
host=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/peers-common.sh"

verified() { card pins 0 | grep "^$1" | grep -q 'verified=yes'; }

for mode in exit return unload fork waiting; do
    "$host" "$module" "$mode" 0 1234 2>"$work/err" || {
        grep -v '^\[20' "$work/err"
        fail "host ($mode) failed"
    }
    verified PIN1 && fail "after a host that ends by $mode, PIN 1 stays verified"
    "$host" probe 0 || fail "after a host that ends by $mode, another process signs without VERIFY"
done

"$host" "$module" login 1 123456 2>"$work/err" || {
    grep -v '^\[20' "$work/err"
    fail "host (login to the PIN-2 slot) failed"
}
verified PIN2 && fail "after a host that logged in to the PIN-2 slot and returned, PIN 2 stays verified"
card pins 0
echo "no PIN stays verified after the hosts"
