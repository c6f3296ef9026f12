#!/usr/bin/env bash
# Failures inside the card functions through md-host: the host's allocator fails at each of its
# calls in turn, and std::bad_alloc is thrown at each operator new inside the card functions in
# turn. Every run must end with a status for every operation (never a crash or an exception
# across the host), free every host allocation, and a bad_alloc inside CardReadFile,
# CardGetProperty, CardGetContainerInfo and CardDeriveKey must come back as SCARD_E_NO_MEMORY.
# The bad_alloc rounds of card 0 and a failing host allocation are repeated under valgrind.
set -euo pipefail
host=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pki=$CARDSIM_DIR/pki
bad() { echo "FAIL: $*" >&2; fail=1; }

openssl dgst -sha256 -binary /dev/null >"$work/hash"
openssl x509 -inform DER -in "$pki/card3/auth.der" -pubkey -noout >"$work/auth3.pub"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/peer.pem" 2>/dev/null
openssl pkey -in "$work/peer.pem" -pubout -outform DER -out "$work/peer.der"
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(d[-65:])' \
    "$work/peer.der" "$work/peer.point"

# card 0: RSA identity card; card 3: P-256 organisation card (agreement functions installed). The
# bad_alloc runs cover the operations of the four functions named above; the failing host
# allocations cover signing too.
rsa_ops=(read:cardid read:mscp/cmapfile "property:PIN Information:1" "property:Key Sizes:1" container:0)
ec_ops=("property:Card Identifier:0" container:0 pin:1:1234 "ecdh:$work/peer.point:SHA256" derive:7)
sign_ops=(pin:1:1234 "sign:0:1:SHA256:pkcs1:$work/hash")

run() { # CARD OUTFILE md-host options and operations...
    local card=$1 out=$2
    shift 2
    mkdir -p "$work/out"
    "$host" acquire "$lib" --reader "Velmora Sim Reader $card " --out "$work/out" "$@" >"$out" 2>&1
}

for card in 0 3; do
    if [ $card = 0 ]; then ops=("${rsa_ops[@]}"); else ops=("${ec_ops[@]}"); fi
    # Round N of one session: the N-th operator new inside the operations throws.
    if ! run $card "$work/each.$card" --throw-new each "${ops[@]}"; then
        bad "card $card --throw-new each: $(tail -5 "$work/each.$card")"
        continue
    fi
    grep -q '^status 0x00000000$' "$work/each.$card" || bad "card $card: the acquisition failed"
    rounds=$(grep -c '^round ' "$work/each.$card")
    [ "$rounds" -gt 1 ] || bad "card $card: no operator new counted"
    for op in "${ops[@]}"; do
        n=$(grep -cF "$op status 0x" "$work/each.$card")
        [ "$n" -eq "$rounds" ] || bad "card $card: $op has $n statuses in $rounds rounds"
    done
    grep ' status 0x' "$work/each.$card" >"$work/statuses.$card"

    # The host's allocator failing at each of its calls in turn, one session each.
    [ $card = 0 ] && ops+=("${sign_ops[@]}")
    run $card "$work/clean" "${ops[@]}" || bad "card $card without failures: $(cat "$work/clean")"
    allocs=$(sed -n 's/^allocations \([0-9]*\) .*/\1/p' "$work/clean")
    for ((n = 0; n < allocs; n++)); do
        run $card "$work/log" --fail-alloc $n "${ops[@]}" || bad "card $card --fail-alloc $n: $(tail -5 "$work/log")"
    done
done
for expected in "read:cardid status 0x80100006" "property:PIN Information:1 status 0x80100006" \
    "container:0 status 0x80100006"; do
    grep -qxF "$expected" "$work/statuses.0" || bad "no run of card 0 gave: $expected"
done
grep -qxF "ecdh:$work/peer.point:SHA256 status 0x80100006" "$work/statuses.3" ||
    bad "no run of card 3 failed inside the agreement functions with SCARD_E_NO_MEMORY"
grep -qxF "derive:7 status 0x80100006" "$work/statuses.3" || bad "no run of card 3 gave derive:7 SCARD_E_NO_MEMORY"

# Under valgrind: a bad_alloc in the middle of the operations and a failing host allocation.
if ldd "$host" "$lib" | grep -E 'lib(a|t)san' >/dev/null; then
    echo "sanitizer build: valgrind runs skipped" >&2
else
    for options in "--throw-new each" "--fail-alloc 7"; do
        # shellcheck disable=SC2086
        # md-host's own operator new stays in place (it counts and throws), under valgrind's eye.
        if ! valgrind --quiet --soname-synonyms=somalloc=nouserintercepts --leak-check=full \
            --errors-for-leak-kinds=definite,indirect --error-exitcode=3 "$host" acquire "$lib" \
            --reader "Velmora Sim Reader 0 " --out "$work/out" $options "${rsa_ops[@]}" "${sign_ops[@]}" \
            >"$work/valgrind.out" 2>"$work/valgrind"; then
            bad "valgrind $options: $(cat "$work/valgrind")"
        fi
        if [ "$options" = "--throw-new each" ] && [ "$(grep -c '^round ' "$work/valgrind.out")" -lt 2 ]; then
            bad "under valgrind no operator new was made to throw"
        fi
    done
fi
[ $fail -eq 0 ] && echo "md-host failures: ok"
exit $fail
