#!/usr/bin/env bash
# Document signing cost: DocumentSigner::signPdf (software key, local CRL, OCSP and TSA peers)
# against `qpdf in.pdf out.pdf` on the same qpdf-made files of about 1, 50 and 100 MB in the same
# run, with and without time stamps, on 2 cores and on all; wall time ratios and peak RSS. Not a
# test: no limits checked.
#   scripts/bench-pdfsign.sh [--sizes 1,50,100] [--runs 3] [--cores 2]   (build folder: $BUILD_DIR or build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target desktop_pdfsign_bench -j3 >/dev/null
exec python3 "$root/scripts/bench-pdfsign.py" "$build/desktop/desktop_pdfsign_bench" \
    "$root/desktop/tests/signing/data/services.py" "$@"
