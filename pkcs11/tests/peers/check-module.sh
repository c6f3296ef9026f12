#!/bin/bash
# Checks the built PKCS #11 module with a peer tool.
#   check-module.sh pkcs11-tool-info MODULE      pkcs11-tool -I shows the module information
#   check-module.sh p11tool-list-tokens MODULE LABEL
#                                                p11tool loads the module and lists its tokens,
#                                                LABEL among them (a card of the test's fixture)
#   check-module.sh exports MODULE               the module exports the Cryptoki functions only
set -u
what=$1
module=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case "$what" in
pkcs11-tool-info)
    # pkcs11-tool exits 1 after the information when no slot exists; the output is what counts.
    out=$(pkcs11-tool --module "$module" -I 2>&1)
    printf '%s\n' "$out"
    grep -qx 'Cryptoki version 3.1' <<<"$out" || fail "Cryptoki version"
    grep -qx 'Manufacturer     Velmora' <<<"$out" || fail "manufacturer"
    grep -qx 'Library          Velmora ID Cryptoki (ver 1.0)' <<<"$out" || fail "library description and version"
    ;;
p11tool-list-tokens)
    label=${3:?token label expected}
    [ -n "${PCSCLITE_CSOCK_NAME:-}" ] || fail "no PC/SC service: the test needs its card fixture"
    out=$(p11tool --provider "$module" --list-tokens 2>&1)
    rc=$?
    printf '%s\n' "$out"
    [ "$rc" -eq 0 ] || fail "p11tool exited with $rc"
    if grep -qi 'error\|invalid' <<<"$out"; then
        fail "p11tool reported an error"
    fi
    grep -Eq "^[[:space:]]*Label: $label\$" <<<"$out" || fail "p11tool lists no token labelled '$label'"
    ;;
exports)
    symbols=$(nm -D --defined-only "$module" | awk '{print $NF}')
    others=$(grep -v '^C_' <<<"$symbols")
    [ -z "$others" ] || fail "symbols other than C_*: $others"
    count=$(grep -c '^C_' <<<"$symbols")
    [ "$count" -eq 92 ] || fail "expected the 92 Cryptoki functions, found $count"
    echo "exports: $count C_* symbols and nothing else"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
