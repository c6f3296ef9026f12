#!/usr/bin/env bash
# md-host acquire against the simulated cards: every recognised card is acquired, an unknown ATR
# is refused, too low versions are refused, and a failing host allocation leaves the function
# table untouched with every allocation freed (also under valgrind).
set -euo pipefail
host=$1
lib=$2
fail=0

check() { # READER EXPECTED_STATUS [md-host options...]
    local reader=$1 expected=$2 out
    shift 2
    out=$("$host" acquire "$lib" --reader "$reader" "$@" 2>/dev/null) || { echo "md-host failed on $reader $*" >&2; fail=1; return; }
    if ! grep -qx "status $expected" <<<"$out"; then
        echo "$reader $*: expected status $expected, got: $out" >&2
        fail=1
    fi
    if [ "$expected" != 0x00000000 ] && ! grep -qx "function table untouched" <<<"$out"; then
        echo "$reader $*: the function table changed on failure" >&2
        fail=1
    fi
}

for card in 0 1 2 3 4; do
    check "Velmora Sim Reader $card " 0x00000000
done
check "Velmora Sim Reader 5 " 0x8010000d
check "Velmora Sim Reader 0 " 0x0000051a --version 6
check "Velmora Sim Reader 0 " 0x00000000 --version 8
check "Velmora Sim Reader 0 " 0x0000051a --version 0
out=$("$host" acquire "$lib" --reader "Velmora Sim Reader 0 " --version 0 2>/dev/null)
grep -qx "version 1" <<<"$out" || { echo "version 0 was not written back as 1: $out" >&2; fail=1; }

# Each host allocation of an acquisition fails in turn: the acquisition reports it, leaves the
# function table alone and frees what it took, until the count passes them all.
for card in 0 3; do
    total=$("$host" acquire "$lib" --reader "Velmora Sim Reader $card " 2>/dev/null | sed -n 's/^allocations \([0-9]*\).*/\1/p')
    for ((n = 0; n < total; n++)); do
        check "Velmora Sim Reader $card " 0x00000008 --fail-alloc "$n"
    done
    check "Velmora Sim Reader $card " 0x00000000 --fail-alloc "$total"
done

for options in "" "--fail-alloc 0"; do
    # shellcheck disable=SC2086
    if ! valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=3 \
        "$host" acquire "$lib" --reader "Velmora Sim Reader 0 " $options >/dev/null 2>"${TMPDIR:-/tmp}/md-host-valgrind.$$"; then
        cat "${TMPDIR:-/tmp}/md-host-valgrind.$$" >&2
        fail=1
    fi
done
rm -f "${TMPDIR:-/tmp}/md-host-valgrind.$$"
[ $fail -eq 0 ] && echo "md-host acquire: ok"
exit $fail
