#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts its main job: the isolated PC/SC
# environment with the simulated card and, once it is built, the desktop application in
# virtual-card mode. Stops everything it started on Ctrl-C.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

envdir=${VELMORA_RUN_DIR:-$root/build/run-env}
stop() {
    if [ -x scripts/card-env.sh ]; then
        scripts/card-env.sh stop --dir "$envdir" || true
    else
        scripts/pcsc-env.sh stop "$envdir" || true
    fi
}
trap stop EXIT

echo
echo "Built:"
for f in build/desktop/VelmoraID build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so \
         build/minidriver/Velmora-ID-minidriver.so; do
    [ -e "$f" ] && echo "  $f"
done
find build/tools -maxdepth 2 -type f -executable 2>/dev/null | sed 's/^/  /'

echo
echo "Starting:"
if [ -x scripts/card-env.sh ]; then
    eval "$(scripts/card-env.sh start --dir "$envdir" ${VELMORA_RUN_PROFILES:-fineid-id-rsa org-ec})"
    echo "  private pcscd and the simulated cards (PCSCLITE_CSOCK_NAME=$PCSCLITE_CSOCK_NAME)"
    [ -n "${CARDSIM_URL:-}" ] && echo "  card simulator for the virtual-card mode at $CARDSIM_URL"
else
    eval "$(scripts/pcsc-env.sh start "$envdir")"
    echo "  private pcscd without readers (PCSCLITE_CSOCK_NAME=$PCSCLITE_CSOCK_NAME)"
fi

if [ -x build/desktop/VelmoraID ]; then
    echo "  VelmoraID in virtual-card mode"
    build/desktop/VelmoraID -virtualCard
else
    echo
    echo "PC/SC clients reach the environment with:"
    echo "  export PCSCLITE_CSOCK_NAME='$PCSCLITE_CSOCK_NAME'"
    if [ -e build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so ]; then
        echo "Try the PKCS #11 module:"
        echo "  pkcs11-tool --module $root/build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so -L"
        echo "  pkcs11-tool --module $root/build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so --slot-index 0 -O"
    fi
    if [ -x build/tools/md-host/md-host ] && [ -e build/minidriver/Velmora-ID-minidriver.so ]; then
        echo "Try the minidriver through the provider harness:"
        echo "  build/tools/md-host/md-host acquire $root/build/minidriver/Velmora-ID-minidriver.so"
    fi
    echo "Card control (insert, remove, APDU log): scripts/card-env.sh --help, tools/cardsim/README.md"
    echo "Press Ctrl-C to stop."
    while true; do sleep 3600; done
fi
