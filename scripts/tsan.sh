#!/usr/bin/env bash
# ThreadSanitizer run of the threaded tests: configures build-tsan with -DVELMORA_TSAN=ON, builds
# only the test programs below and the simulated card, and runs their ctest entries (the card
# fixtures included) with scripts/tsan.supp:
#   desktop     the card buffer and status observer integration tests (the status observer polls
#               on a worker thread of its own and reaches the card buffer through queued calls)
#   pkcs11      the slot functions during a blocking C_WaitForSlotEvent, slot events, C_Finalize
#               ending a wait (integration), the native mutexes and concurrent log lines, and the
#               stress test (eight threads over four slots while a card comes and goes)
#   minidriver  the concurrent lookups of the HRESULT names and status words (unit) and a pairing
#               during a second acquisition (integration)
#
#   scripts/tsan.sh [BUILD_DIR]      default build-tsan; exits non-zero on any report
#
# A ThreadSanitizer report makes the test program exit with 66, so ctest counts it as failed;
# every report is printed with the failing test's output. Needs root (the private pcscd).
# tsan.supp makes ThreadSanitizer ignore the allocator and libc calls that QtCore makes itself
# (Debian's Qt is not built with ThreadSanitizer, so the hand-over of queued events between
# threads is invisible to it); the memory accesses of our own code stay checked, also in slots
# that Qt's event loop calls. The ThreadSanitizer of g++ 12 can stop with "CHECK failed:
# sanitizer_mutex.h" while it prints a report; that is a report too (the test fails).
# Extra cmake options (e.g. -DVELMORA_WERROR=ON) come from TSAN_CMAKE_OPTIONS.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
dir=${1:-build-tsan}
jobs=${TSAN_JOBS:-4}

# The fixtures' sockets need a short folder: the build folder's test-env when it is short
# enough, otherwise one under /tmp named after the build folder.
abs=$(mkdir -p "$dir" && cd "$dir" && pwd)
env_root=$abs/test-env
if [ ${#env_root} -gt 36 ]; then
    env_root=/tmp/velmora-tsan-env-$(printf '%s' "$abs" | sha256sum | cut -c1-12)
fi
# -O1, within ThreadSanitizer's documented range (-O1 or higher): the instrumented build compiles
# in about three fifths of the time of -O2 (the test programs' own code at -O0, as in every build).
# shellcheck disable=SC2086 # the options are words
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DVELMORA_TSAN=ON \
    -DVELMORA_ENV_ROOT="$env_root" ${TSAN_CMAKE_OPTIONS:-} >/dev/null
cmake --build "$dir" -j"$jobs" --target \
    desktop_integration_card_tests desktop_integration_twin_tests desktop_integration_nfc_tests \
    pkcs11_integration_slots_tests pkcs11_integration_stress_tests pkcs11_frame_tests \
    minidriver_unit_tests minidriver_card_tests \
    cardsim cardsim-ifd

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
tests=(
    # desktop (the whole programs: every test of these folders runs the observer's thread)
    '^desktop_integration_(card|twin|nfc)\.' '^(CardBufferScan|StatusObserverTest|TwinCard)\.'
    # the shutdown while the worker waits for a contactless reconnection is in StatusObserverTest;
    # the contactless observer test runs real reconnections across the two threads
    '^ContactlessSelection\.ObserverAsksForPin1OnlyWithoutASession$'
    # pkcs11
    '^pkcs11_slots_cards\.' '^Slots\.(SlotFunctionsRunDuringABlockingWait|SlotEvents|FinalizeEndsAWaitAndStartsClean)$'
    '^pkcs11_stress_cards\.' '^Stress\.'
    '^NativeMutexes\.' '^Logger\.ConcurrentLinesDoNotInterleave$'
    # minidriver
    '^md_cards\.' 'Concurrent\.' '^PairingDuringAcquisition\.'
)
regex=$(IFS='|'; echo "${tests[*]}")
# The folders' fixtures start and stop with their tests; cardsim itself runs sanitized too.
cd "$dir"
ctest -R "$regex" -j1 --output-on-failure --timeout 600
