#!/usr/bin/env bash
# Load and unload cycles of the minidriver through md-host: the library exports only its two
# entry points, every cycle unmaps it, DllMain logs each notification to an existing Log folder,
# and under valgrind the cycles leak nothing.
set -euo pipefail
host=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "CardAcquireContext DllMain " ]; then
    echo "unexpected exports: $exports" >&2
    exit 1
fi
if readelf -Ws "$lib" | grep UNIQUE >/dev/null; then
    echo "the library has STB_GNU_UNIQUE symbols and cannot unload" >&2
    exit 1
fi

export VELMORA_MINIDRIVER_ROOT="$work/root"
logdir="$VELMORA_MINIDRIVER_ROOT/C/Program Files/Velmora-ID-minidriver/Log"

# Without the Log folder nothing is created.
"$host" cycles "$lib" 2 >"$work/out1"
if [ -e "$VELMORA_MINIDRIVER_ROOT" ]; then
    echo "the minidriver created its root folder" >&2
    exit 1
fi
grep -q '\] \[INFO\] Started with reason code: 1$' "$work/out1"

mkdir -p "$logdir"
"$host" cycles "$lib" 3 >"$work/out2"
log="$logdir/Velmora-ID-minidriver.log"
for reason in 0 1 2 3; do
    n=$(grep -c "\] \[DllMain\] Started with reason code: $reason"$'\r'"\$" "$log")
    [ "$n" -eq 3 ] || { echo "reason $reason logged $n times" >&2; exit 1; }
done

# (g++ links the sanitizer runtime as a shared library, clang into the program; the library
# refers to the runtime's start either way.)
# (grep reads all of nm's output: with pipefail, an early exit of grep -q would fail the pipe.)
if nm -D "$lib" | grep -E ' __(asan|tsan)_init$' >/dev/null; then
    # A sanitizer build checks memory itself and does not run under valgrind.
    echo "sanitizer build: valgrind run skipped" >&2
elif command -v valgrind >/dev/null; then
    valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
        --error-exitcode=3 "$host" cycles "$lib" 5 >"$work/out3" 2>"$work/valgrind" && rc=0 || rc=$?
    if [ $rc -ne 0 ]; then
        cat "$work/valgrind" >&2
        exit 1
    fi
else
    echo "valgrind not installed" >&2
    exit 1
fi
echo "load-unload cycles: ok"
