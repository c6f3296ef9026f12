#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the translation catalogues, builds, starts
# the services the tests use and runs every test: ctest with the labels unit and integration, the
# unit tests again in a clang ASan+UBSan build (only what they run is built), the threaded tests
# under ThreadSanitizer, the x86 build, and a short run of every libFuzzer harness (linked against
# the sanitizer build's objects). Every build treats warnings as errors. Exits non-zero on any
# failure.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
jobs=$(nproc)

export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1"

total_pass=0
total_fail=0
status=0

# Wall time of each stage, printed as the stage ends and again, with the total, at the end.
run_start=$SECONDS
stage_name=""
stage_start=$SECONDS
stage_times=()
stage() {
    if [ -n "$stage_name" ]; then
        local line
        line=$(printf 'time %-28s %5d s' "$stage_name:" $((SECONDS - stage_start)))
        echo "$line"
        stage_times+=("$line")
    fi
    stage_name=$1
    stage_start=$SECONDS
}

stage "dependencies"
scripts/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }

# The tests run the system's python3, whose modules install-deps.sh installs: a python3 that comes
# first on PATH (a version manager's shim, say) may lack them, and a shim costs a second a start.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
    python_dir=$(mktemp -d)
    trap 'rm -rf "$python_dir"' EXIT
    ln -s /usr/bin/python3 "$python_dir/python3"
    export PATH="$python_dir:$PATH"
    echo "test.sh: python3 is /usr/bin/python3 for the tests"
fi

# run_ctest BUILD_DIR LABEL_REGEX: runs ctest, prints its output and adds up the results.
run_ctest() {
    local dir=$1 labels=$2 log rc
    log=$(mktemp)
    (cd "$dir" && ctest -L "$labels" -j"$jobs" --output-on-failure --timeout 600) 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    local line passed failed
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$line" ]; then
        failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        local all
        all=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
        passed=$((all - failed))
        total_pass=$((total_pass + passed))
        total_fail=$((total_fail + failed))
    fi
    rm -f "$log"
    [ "$rc" -eq 0 ] || status=1
}

stage "format gate"
echo "== format (clang-format --dry-run -Werror over the tree)"
if scripts/format-check.sh; then
    total_pass=$((total_pass + 1))
else
    total_fail=$((total_fail + 1))
    status=1
fi

# Every text that lupdate finds in the desktop program's sources is translated in the en, fi and
# sv catalogues (scripts/translations.sh: update brings a new text in, check is this gate).
stage "translation gate"
echo "== translations (lupdate over the desktop sources, lrelease's counts of en, fi and sv)"
if scripts/translations.sh check; then
    total_pass=$((total_pass + 1))
else
    total_fail=$((total_fail + 1))
    status=1
fi

# build DIR [cmake options…] [-- targets…]
build() {
    local dir=$1; shift
    local opts=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    cmake -S . -B "$dir" -G Ninja -DVELMORA_WERROR=ON -DVELMORA_LINE_TABLES=ON "${opts[@]}" >/dev/null || return 1
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j"$jobs" --target "${targets[@]}" || return 1
    else
        cmake --build "$dir" -j"$jobs" || return 1
    fi
}

# A step that could not be built counts as a failed test in the closing line.
build_failed() {
    echo "test.sh: $1" >&2
    total_fail=$((total_fail + 1))
    status=1
}

# Folders of a deliverable include one another one way only: a cycle fails the check.
stage "folder dependencies"
echo "== folder dependencies (desktop, the PKCS #11 module, minidriver)"
if python3 scripts/check-folder-deps.py desktop pkcs11/Pkcs11Module minidriver; then
    total_pass=$((total_pass + 1))
else
    echo "folder dependencies: an include cycle between folders (listed above)" >&2
    total_fail=$((total_fail + 1))
    status=1
fi

stage "build and tests"
echo "== build (RelWithDebInfo)"
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    echo "== tests: unit and integration"
    run_ctest build 'unit|integration'
else
    build_failed "the build failed"
fi

# One clang build serves the sanitized unit tests and the fuzz harnesses: every object is built
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage hooks, at -O1 with
# assertions on (the test programs' own code at -O0, as in every build). This stage builds only
# what the unit tests run (velmora_unit_tests); the fuzzers stage adds the harnesses, which link
# -fsanitize=fuzzer against the same objects.
sanitize_build() { # TARGET…: builds the targets in build-asan
    CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 \
        -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -- "$@"
}
stage "sanitizer build and tests"
echo "== build (clang: AddressSanitizer + UndefinedBehaviorSanitizer; unit tests)"
if sanitize_build velmora_unit_tests; then
    echo "== tests: unit, sanitized"
    run_ctest build-asan 'unit'
else
    build_failed "the sanitizer build failed"
fi

# ThreadSanitizer: the threaded tests of the three deliverables (scripts/tsan.sh builds and runs
# them, scripts/tsan.supp names what is Qt's own).
stage "thread sanitizer"
echo "== build and tests (ThreadSanitizer: threaded tests)"
tsan_log=$(mktemp)
TSAN_JOBS=$jobs TSAN_CMAKE_OPTIONS="-DVELMORA_WERROR=ON -DVELMORA_LINE_TABLES=ON" scripts/tsan.sh build-tsan 2>&1 | tee "$tsan_log"
tsan_rc=${PIPESTATUS[0]}
tsan_line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$tsan_log" | tail -n 1)
rm -f "$tsan_log"
if [ -z "$tsan_line" ]; then
    build_failed "the ThreadSanitizer build failed"
else
    tsan_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$tsan_line")
    tsan_all=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$tsan_line")
    total_pass=$((total_pass + tsan_all - tsan_failed))
    total_fail=$((total_fail + tsan_failed))
    [ "$tsan_rc" -eq 0 ] || status=1
fi

# x86: the minidriver and md-host with -m32, compiled, linked and size-checked (the structure
# sizes are static assertions); this machine's kernel does not run 32-bit programs.
stage "x86 build"
echo "== build (minidriver and md-host for x86)"
if build build-x86 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_M32=ON; then
    x86_lib=build-x86/minidriver/Velmora-ID-minidriver.so
    if file -b "$x86_lib" | grep -q '^ELF 32-bit LSB shared object, Intel 80386'; then
        echo "x86: $x86_lib is a 32-bit ELF shared object"
        total_pass=$((total_pass + 1))
    else
        echo "x86: $x86_lib is not a 32-bit ELF shared object: $(file -b "$x86_lib")" >&2
        total_fail=$((total_fail + 1))
        status=1
    fi
else
    build_failed "the x86 build failed"
fi

if grep -rqs --include=CMakeLists.txt 'velmora_add_fuzzer' desktop pkcs11 minidriver tools; then
    stage "fuzzers"
    echo "== build (libFuzzer harnesses, on the sanitizer build's objects)"
    if sanitize_build velmora_fuzzers; then
        # The harnesses run $jobs at a time, each for its full time on a core of its own.
        mkdir -p build-asan/fuzz-logs
        fuzz_one() { # FUZZER: runs one harness over its seeds; its log lies in build-asan/fuzz-logs/NAME.log
            local fuzzer=$1 name corpus d s
            name=$(basename "$fuzzer")
            # New inputs go to the build folder's corpus (the first folder); the tree's seeds are read only.
            corpus="build-asan/fuzz-corpus/$name"
            mkdir -p "$corpus"
            local seeds=()
            for d in desktop pkcs11 minidriver tools; do
                [ -d "$d" ] || continue
                while IFS= read -r s; do seeds+=("$s"); done < <(find "$d" -type d -path "*fuzz*/corpus/$name")
            done
            "$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 \
                "$corpus" "${seeds[@]}" >"build-asan/fuzz-logs/$name.log" 2>&1
        }
        fuzzers=()
        for fuzzer in build-asan/fuzz/*; do
            [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
        done
        declare -A fuzz_pid=()
        fuzz_report() { # FUZZER: waits for its run and counts it
            local name
            name=$(basename "$1")
            if wait "${fuzz_pid[$1]}"; then
                echo "fuzz $name: no crash"
                total_pass=$((total_pass + 1))
            else
                echo "fuzz $name: FAILED" >&2
                tail -n 40 "build-asan/fuzz-logs/$name.log" >&2
                total_fail=$((total_fail + 1))
                status=1
            fi
        }
        for i in "${!fuzzers[@]}"; do
            # Before starting the next one, the run started $jobs places earlier is reported.
            if [ "$i" -ge "$jobs" ]; then
                fuzz_report "${fuzzers[$((i - jobs))]}"
            fi
            fuzz_one "${fuzzers[$i]}" &
            fuzz_pid[${fuzzers[$i]}]=$!
        done
        first=$((${#fuzzers[@]} > jobs ? ${#fuzzers[@]} - jobs : 0))
        for ((i = first; i < ${#fuzzers[@]}; i++)); do
            fuzz_report "${fuzzers[$i]}"
        done
    else
        build_failed "the fuzzer build failed"
    fi
fi

stage ""
echo
printf '%s\n' "${stage_times[@]}"
printf 'time %-28s %5d s\n' "total:" $((SECONDS - run_start))
echo "$total_pass passed, $total_fail failed"
exit $status
