#!/bin/bash
# Benchmark (not a test): APDUs and wall time of listing objects, signing and decrypting through
# pkcs11-tool on a simulated card that waits a fixed time before each answer, for the module and
# for OpenSC's module where it can read the card. Prints the figures and their ratios.
#   bench-pkcs11.sh MODULE [DELAY_MS] [PROFILE]
set -u
module=$(realpath "$1")
delay=${2:-20}
profile=${3:-fineid-id-rsa}
peer=/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
env_script="$here/card-env.sh"
cleanup() {
    "$env_script" stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
"$env_script" start --dir "$work/sim" --no-http "$profile" >"$work/env.sh" || exit 1
# shellcheck disable=SC1091
source "$work/env.sh"
printf 'DefaultPin8=12345678\nDefaultPin6=123456\nDefaultPin4=1234\n' >"$work/pkcs11.conf"
export VELMORA_PKCS11_CONFIG="$work/pkcs11.conf"
"$env_script" delay 0 "$delay" >/dev/null
cd "$work" || exit 1
openssl x509 -inform der -in "$CARDSIM_DIR/pki/card0/auth.der" -pubkey -noout >auth.pub
printf 'benchmark data' >data
openssl pkeyutl -encrypt -pubin -inkey auth.pub -in data -out cryptogram

apdus() { "$env_script" counts 0 | awk '{ n += $NF } END { print n + 0 }'; }
# Runs one pkcs11-tool job with a module; prints "APDUs milliseconds", or "- -" when it fails.
measure() {
    local lib=$1
    shift
    "$env_script" reset-log 0 >/dev/null
    local start end
    start=$(date +%s%N)
    if ! pkcs11-tool --module "$lib" --slot-index 0 "$@" >/dev/null 2>&1; then
        echo "- -"
        return
    fi
    end=$(date +%s%N)
    echo "$(apdus) $(((end - start) / 1000000))"
}
ratio() { if [ "$2" = "-" ] || [ "$2" = "0" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi; }

printf 'per-APDU delay %s ms, profile %s\n' "$delay" "$profile"
printf '%-10s %12s %12s %12s %12s %10s %10s\n' job "APDUs" "ms" "peer APDUs" "peer ms" "APDU ratio" "time ratio"
for job in list sign decrypt; do
    case $job in
    list) args=(-O) ;;
    sign) args=(--login --pin 1234 --sign -m SHA256-RSA-PKCS -i data -o signature) ;;
    decrypt) args=(--login --pin 1234 --decrypt -m RSA-PKCS -i cryptogram -o plain) ;;
    esac
    read -r ours_apdus ours_ms < <(measure "$module" "${args[@]}")
    if [ -e "$peer" ]; then
        read -r peer_apdus peer_ms < <(measure "$peer" "${args[@]}")
    else
        peer_apdus=- peer_ms=-
    fi
    printf '%-10s %12s %12s %12s %12s %10s %10s\n' "$job" "$ours_apdus" "$ours_ms" "$peer_apdus" "$peer_ms" \
        "$(ratio "$ours_apdus" "$peer_apdus")" "$(ratio "$ours_ms" "$peer_ms")"
done
