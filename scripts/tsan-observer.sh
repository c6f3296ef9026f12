#!/usr/bin/env bash
# ThreadSanitizer run of the desktop's card buffer and status observer integration tests (the
# status observer polls on a worker thread of its own and reaches the card buffer through queued
# calls): configures build-tsan with -DVELMORA_TSAN=ON, builds only those test programs and the
# simulated card, and runs their ctest entries (the card fixtures included) with scripts/tsan.supp.
#
#   scripts/tsan-observer.sh [BUILD_DIR]      default build-tsan; exits non-zero on any report
#
# A ThreadSanitizer report makes the test program exit with 66, so ctest counts it as failed;
# every report is printed with the failing test's output. Needs root (the private pcscd).
# tsan.supp makes ThreadSanitizer ignore the allocator and libc calls that QtCore makes itself
# (Debian's Qt is not built with ThreadSanitizer, so the hand-over of queued events between
# threads is invisible to it); the memory accesses of our own code stay checked, also in slots
# that Qt's event loop calls. The ThreadSanitizer of g++ 12 can stop with "CHECK failed:
# sanitizer_mutex.h" while it prints a report; that is a report too (the test fails).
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
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON \
    -DVELMORA_PKCS11=OFF -DVELMORA_MINIDRIVER=OFF -DVELMORA_ENV_ROOT="$env_root" >/dev/null
cmake --build "$dir" -j"$jobs" --target desktop_integration_card_tests desktop_integration_twin_tests \
    desktop_integration_nfc_tests cardsim cardsim-ifd

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# The folders' fixtures start and stop with their tests; cardsim itself runs sanitized too.
cd "$dir"
# StatusObserverTest includes the shutdown while the worker waits for a contactless reconnection;
# the contactless observer test runs real reconnections across the two threads.
ctest -R '^desktop_integration_(card|twin|nfc)\.|^(CardBufferScan|StatusObserverTest|TwinCard)\.|^ContactlessSelection\.ObserverAsksForPin1OnlyWithoutASession$' \
    -j1 --output-on-failure --timeout 600
