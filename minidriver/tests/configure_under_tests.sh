#!/usr/bin/env bash
# A checkout whose path holds a folder named like one of ours ("tests", "exports", "fuzz") still
# configures, and the minidriver's library gets the same sources: the source filter looks at
# paths relative to the minidriver folder only.
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/tests/exports/fuzz/velmora"
mkdir -p "$copy"
cp -r "$source_root/CMakeLists.txt" "$source_root/cmake" "$source_root/minidriver" "$copy/"
cmake -S "$copy" -B "$work/build" -G Ninja -DVELMORA_DESKTOP=OFF -DVELMORA_PKCS11=OFF -DVELMORA_TOOLS=OFF \
    -DVELMORA_TESTS=OFF -DVELMORA_UNITY=OFF >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    echo "configuring a copy under $copy failed" >&2
    exit 1
}
# The core library's objects (one a source without unity batches): every minidriver source but the
# tests, exports, fuzz harnesses and the pcsc-lite bridge.
expected=$(cd "$source_root/minidriver" && find . -name '*.cpp' | sed 's|^\./||' |
    grep -Ev '^(tests|exports|fuzz)/|^platform/WinScard\.cpp$' | sort)
actual=$(grep -o 'CMakeFiles/velmora_md_core\.dir/[^ :]*\.cpp\.o' "$work/build/build.ninja" |
    sed 's|^CMakeFiles/velmora_md_core\.dir/||; s|\.o$||' | sort -u)
if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    echo "the core library's sources differ in a copy under $copy" >&2
    exit 1
fi
echo "configure under a tests folder: ok ($(wc -l <<<"$actual") sources)"
