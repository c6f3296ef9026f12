#!/usr/bin/env bash
# PACE cost: the desktop's PaceSession against OpenPACE's own terminal side, one key agreement
# with each form on the same simulated card, reported as a ratio. Not a test: no limits checked.
#   scripts/bench-pace.sh [RUNS]        (build folder: $BUILD_DIR or build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target desktop_pace_bench -j4 >/dev/null
QT_LOGGING_RULES='*.debug=false' exec "$build/desktop/desktop_pace_bench" "${1:-30}"
