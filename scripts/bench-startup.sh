#!/usr/bin/env bash
# VelmoraID start-up and idle cost, figures to watch (not a test: no limits are checked):
#   - time from start until the tray object is up (its single-instance socket, opened after
#     every server) and its servers listen, beside the time `pcsc_scan -r` takes to list the
#     readers of the same private pcscd;
#   - resident memory after start;
#   - CPU over an idle minute with one simulated card present, beside pcscd's own.
# Runs on a virtual X server with a tray host and a private HOME.
#   scripts/bench-startup.sh [IDLE_SECONDS]        (build folder: $BUILD_DIR or build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
idle=${1:-60}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target VelmoraID cardsim cardsim-ifd -j3 >/dev/null

work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    "$root/scripts/tray-display.sh" stop "$work/display" >/dev/null 2>&1 || true
    "$root/scripts/card-env.sh" stop --dir "$work/cards" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

export CARDSIM_BIN="$build/tools/cardsim/cardsim" CARDSIM_IFD="$build/tools/cardsim/libvelmora-cardsim-ifd.so"
eval "$("$root/scripts/card-env.sh" start --dir "$work/cards" --no-http fineid-id-rsa)"
eval "$("$root/scripts/tray-display.sh" start "$work/display")"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VELMORA_DESKTOP_ROOT="$work/platform" QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

now_ms() { date +%s%3N; }
ports="44304|54984|64007|53952|53953"

# The reference: pcsc_scan listing the readers (and ending) against the same pcscd.
t0=$(now_ms)
pcsc_scan -r >/dev/null 2>&1 || true
scan_ms=$(($(now_ms) - t0))

t0=$(now_ms)
"$build/desktop/VelmoraID" -useInClosedSystem >"$work/app.out" 2>&1 &
app_pid=$!
up_ms=""
for _ in $(seq 1 600); do
    if [ -n "$(find "$work/run" -maxdepth 1 -type s -name 'LumoSmartCard_*' || true)" ]; then
        up_ms=$(($(now_ms) - t0))
        break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.01
done
[ -n "$up_ms" ] || { echo "VelmoraID did not come up:" >&2; cat "$work/app.out" >&2; exit 1; }
listening=$(ss -ltnpH 2>/dev/null | grep "pid=$app_pid," | grep -cE ":($ports) " || true)

sleep 2
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
pcscd_pid=$(cat "$(dirname "$PCSCLITE_CSOCK_NAME")/../pcscd.pid" 2>/dev/null || echo "")
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
a0=$(ticks "$app_pid")
p0=$([ -n "$pcscd_pid" ] && ticks "$pcscd_pid" || echo 0)
sleep "$idle"
a1=$(ticks "$app_pid")
p1=$([ -n "$pcscd_pid" ] && ticks "$pcscd_pid" || echo 0)

awk -v up="$up_ms" -v scan="$scan_ms" -v rss="$rss_kb" -v a="$((a1 - a0))" -v p="$((p1 - p0))" \
    -v hz="$hz" -v idle="$idle" -v listening="$listening" 'BEGIN {
    printf "start-up until the tray object is up: %d ms (pcsc_scan -r: %d ms, ratio %.1f)\n", up, scan, up / (scan > 0 ? scan : 1)
    printf "servers listening after start-up:    %d of 44304, 54984, 64007, 53952, 53953\n", listening
    printf "resident memory after start:         %.1f MiB\n", rss / 1024
    printf "idle CPU over %d s, one card present: %.2f %% (reference 0; pcscd: %.2f %%)\n", idle, 100 * a / hz / idle, 100 * p / hz / idle
}'
