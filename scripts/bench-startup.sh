#!/usr/bin/env bash
# VelmoraID start-up and idle cost, figures to watch (not a test: no limits are checked):
#   - time from start until every endpoint answers: the command servers (GET /ping over TLS),
#     the SCS server (GET / over TLS), the local CA page (GET /ca) and the single-instance
#     server ("GetPort"), as the median of several starts (and per endpoint), beside the median
#     time that `pcsc_scan -r` takes to list the readers of the same private pcscd, measured in
#     the same run in alternating order;
#   - resident memory after start;
#   - CPU over an idle minute with the cards present, beside pcscd's own.
# Runs on a virtual X server with a tray host and a private HOME, against the simulated cards
# that run.sh starts by default, with the installation that run.sh makes. The first start is
# not counted.
#   scripts/bench-startup.sh [IDLE_SECONDS]        (build folder: $BUILD_DIR or build)
# Environment: BENCH_RUNS (measured starts, default 15), BENCH_PROFILES (default
# "fineid-id-rsa org-ec"). On two cores: taskset -c 0,1 scripts/bench-startup.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
idle=${1:-60}
runs=${BENCH_RUNS:-15}
profiles=${BENCH_PROFILES:-fineid-id-rsa org-ec}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target VelmoraID cardsim cardsim-ifd -j3 >/dev/null

. "$root/scripts/processes.sh"
work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
cleanup() {
    stop_pidfile "$work/app.pid"
    "$root/scripts/tray-display.sh" stop "$work/display" >/dev/null 2>&1 || true
    "$root/scripts/card-env.sh" stop --dir "$work/cards" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

export CARDSIM_BIN="$build/tools/cardsim/cardsim" CARDSIM_IFD="$build/tools/cardsim/libvelmora-cardsim-ifd.so"
# shellcheck disable=SC2086 # one profile a word
eval "$("$root/scripts/card-env.sh" start --dir "$work/cards" --no-http $profiles)"
eval "$("$root/scripts/tray-display.sh" start "$work/display")"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VELMORA_DESKTOP_ROOT="$work/platform" QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# The installation, as run.sh makes it: the command servers' bundle (a test CA and a loopback
# certificate), the provisioning file with the bundles' passphrases, and the local SCS CA.
pki=$work/pki
provisioning="$VELMORA_DESKTOP_ROOT/Program Files/Velmora Oy/Velmora ID/provisioning.conf"
mkdir -p "$pki" "$(dirname "$provisioning")"
(
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/ca.key" \
        -out "$pki/ca.pem" -days 30 -subj "/CN=bench command server CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" \
        -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
        -days 30 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
    pass=$(openssl rand -hex 24)
    openssl pkcs12 -export -inkey "$pki/server.key" -in "$pki/server.pem" -certfile "$pki/ca.pem" \
        -out "$pki/bundle.pfx" -passout "pass:$pass"
    printf 'BuiltInBundle=%s\nBuiltInBundlePassphrase=%s\nSCSBundlePassphrase=%s\n' \
        "$pki/bundle.pfx" "$pass" "$(openssl rand -hex 24)" >"$provisioning"
)
"$build/desktop/VelmoraID" -installSCSCA >/dev/null 2>&1

# Starts the program (or pcsc_scan) and waits for its endpoints; prints the start-up times in
# milliseconds. The program is ended after each start, the last one is left running when asked.
python3 - "$build/desktop/VelmoraID" "$runs" "$work" <<'EOF'
import glob, os, socket, ssl, statistics, subprocess, sys, threading, time

program, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
tls.check_hostname = False
tls.verify_mode = ssl.CERT_NONE  # loopback servers of the program itself; their trust is not measured


def http_answer(port, path, secure):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        stream = tls.wrap_socket(raw) if secure else raw
        stream.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        return stream.recv(16).startswith(b"HTTP/")


def local_answer():
    names = glob.glob(os.path.join(work, "run", "LumoSmartCard_*"))
    if not names:
        raise OSError("no socket")
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(names[0])
        s.sendall(b"GetPort")
        return s.recv(64).startswith(b"OK:")


endpoints = [lambda p=p: http_answer(p, b"/ping", True) for p in (44304, 54984, 64007)]
endpoints += [lambda: http_answer(53952, b"/", True), lambda: http_answer(53953, b"/ca", False), local_answer]


def start_once():
    for name in glob.glob(os.path.join(work, "run", "LumoSmartCard_*")):
        os.unlink(name)
    answered = [None] * len(endpoints)
    t0 = time.monotonic()
    app = subprocess.Popen([program, "-useInClosedSystem"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def poll(i):
        while app.poll() is None and time.monotonic() - t0 < 60:
            try:
                if endpoints[i]():
                    answered[i] = time.monotonic() - t0
                    return
            except OSError:
                pass
            time.sleep(0.002)

    threads = [threading.Thread(target=poll, args=(i,)) for i in range(len(endpoints))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return app, answered


def scan_once():
    t0 = time.monotonic()
    subprocess.run(["pcsc_scan", "-r"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


app, answered = start_once()  # warms the caches
app.terminate()
app.wait()
starts, scans, each = [], [], []
for i in range(runs):
    scans.append(scan_once())
    app, answered = start_once()
    if None in answered:
        print("not every endpoint answered:", answered, file=sys.stderr)
        app.kill()
        sys.exit(1)
    starts.append(max(answered))
    each.append(answered)
    if i + 1 < runs:
        app.terminate()
        app.wait()
with open(os.path.join(work, "app.pid"), "w") as f:
    f.write(str(app.pid))
ms = lambda values: 1000 * statistics.median(values)
with open(os.path.join(work, "times"), "w") as f:
    print(f"{ms(starts):.0f} {ms(scans):.0f} {1000 * min(starts):.0f} {1000 * max(starts):.0f}", file=f)
names = ["command 44304", "command 54984", "command 64007", "SCS 53952", "CA page 53953", "single instance"]
with open(os.path.join(work, "endpoints"), "w") as f:
    print("  median per endpoint: " + ", ".join(f"{n} {ms([a[i] for a in each]):.0f} ms" for i, n in enumerate(names)), file=f)
EOF
read -r up_ms scan_ms up_min up_max <"$work/times"
app_pid=$(cat "$work/app.pid")
running "$app_pid" || { echo "VelmoraID ended after its last start" >&2; exit 1; }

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

awk -v up="$up_ms" -v lo="$up_min" -v hi="$up_max" -v scan="$scan_ms" -v rss="$rss_kb" -v a="$((a1 - a0))" \
    -v p="$((p1 - p0))" -v hz="$hz" -v idle="$idle" -v runs="$runs" -v cards="$profiles" \
    -v cpus="$(nproc)" 'BEGIN {
    printf "cards: %s; %d CPUs; %d starts\n", cards, cpus, runs
    printf "start-up until every endpoint answers: median %d ms (%d to %d); pcsc_scan -r: %d ms; ratio %.1f\n", up, lo, hi, scan, up / (scan > 0 ? scan : 1)
    printf "resident memory after start:           %.1f MiB\n", rss / 1024
    printf "idle CPU over %d s, cards present:     %.2f %% (reference 0; pcscd: %.2f %%)\n", idle, 100 * a / hz / idle, 100 * p / hz / idle
}'
cat "$work/endpoints"
