#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts its main job: the desktop application
# VelmoraID against simulated FINEID cards behind an isolated PC/SC environment, on the user's
# display when there is one, else on a virtual X server with a tray host. Prints the local
# endpoints, a command for each and what it answered, and commands to try. Ctrl-C (or the tray
# menu's Quit) stops everything it started, by process id, at any stage of the start and also
# when its output went into a pipe that has closed.
#
# The program's installation is made for the run inside the environment's folder, never in your
# home: a CA and a TLS bundle for the command servers, the provisioning file with the bundles'
# passphrases (generated), the local SCS CA ("-installSCSCA"), the settings and the log. run.sh
# adds one loopback origin to those whose web pages its settings allow (AllowedOrigins) and serves
# a page there that uses the command interface, with a browser home whose NSS database trusts the
# CA.
#
#   VELMORA_RUN_PROFILES   the simulated cards (default "fineid-id-rsa org-ec")
#   VELMORA_RUN_VIRTUAL=1  the application's virtual-card mode (the simulator's HTTP front end)
#                          instead of PC/SC
#   VELMORA_RUN_DIR        the folder of the environment (default build/run-env)
#   VELMORA_RUN_BUILD      an existing build folder to take the programs from; then nothing is
#                          installed or built (default: install what is missing and build build/)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
root=$(pwd)
. scripts/processes.sh

build=${VELMORA_RUN_BUILD:-}
if [ -z "$build" ]; then
    scripts/install-deps.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    # What the run starts and suggests: the program, the simulated card with its reader driver,
    # and the PKCS #11 module (./test.sh builds everything).
    cmake --build build -j"${VELMORA_BUILD_JOBS:-$(nproc)}" --target VelmoraID cardsim cardsim-ifd Velmora-ID-PKCS11
    build=$root/build
fi
build=$(cd "$build" && pwd)

envdir=${VELMORA_RUN_DIR:-$root/build/run-env}
mkdir -p "$envdir"
envdir=$(cd "$envdir" && pwd)
program=$build/desktop/VelmoraID
module=$build/pkcs11/Pkcs11Module/Velmora-ID-PKCS11.so
# The simulated card's programs (scripts/card-env.sh takes them from build/ unless told).
cardenv=$root/scripts/card-env.sh
if [ "$build" != "$root/build" ]; then
    export CARDSIM_BIN=$build/tools/cardsim/cardsim CARDSIM_IFD=$build/tools/cardsim/libvelmora-cardsim-ifd.so
    cardenv="CARDSIM_BIN=$CARDSIM_BIN $cardenv"
fi
profiles=(${VELMORA_RUN_PROFILES:-fineid-id-rsa org-ec})
app_pid=""
page_pid=""
own_display=0
step_pid=""
step_on_stop=""

# launch VAR OUT COMMAND...: starts COMMAND in the background with its output and errors in the
# file OUT (or, with "-", where run.sh's go) and puts its process id into VAR. A Ctrl-C in between
# takes effect once the id is there, so that stop() knows the process.
launch() {
    local var=$1 out=$2 interrupted=""
    shift 2
    trap 'interrupted=1' INT TERM
    if [ "$out" = - ]; then
        "$@" &
    else
        "$@" >"$out" 2>&1 &
    fi
    printf -v "$var" '%s' "$!"
    trap 'exit 130' INT TERM
    [ -z "$interrupted" ] || exit 130
}

# step finish|end OUT COMMAND...: runs COMMAND in a session of its own, which a Ctrl-C does not
# reach, with its output as launch puts it, and waits for it. A Ctrl-C ends the wait at once;
# stop() then lets a step that starts helpers and records their process ids finish (finish), or
# ends every process of the step's session (end).
step() {
    local status=0
    step_on_stop=$1
    shift
    launch step_pid "$1" setsid "${@:2}"
    wait "$step_pid" || status=$?
    step_pid=""
    return "$status"
}

# start_helpers NAME COMMAND...: a step that starts helpers and prints the export lines for them
# (scripts/card-env.sh, scripts/tray-display.sh), which run.sh takes over; what it printed besides
# goes to the errors when it fails.
start_helpers() {
    local out=$envdir/$1.out
    shift
    if ! step finish "$out" "$@"; then
        cat "$out" >&2
        exit 1
    fi
    eval "$(grep '^export ' "$out")"
}

# What stop() prints; output that nobody reads any more (a pipe whose reader has ended) is dropped.
say() {
    printf '%s\n' "$*" 2>/dev/null || true
}

stop() {
    # The clean-up runs to its end: a second Ctrl-C does not cut it short, nor does a closed output.
    trap - EXIT
    trap '' INT TERM PIPE
    set +e
    say
    say "Stopping."
    if [ -n "$step_pid" ]; then
        if [ "$step_on_stop" = finish ]; then
            wait "$step_pid" 2>/dev/null
        else
            stop_session "$step_pid"
        fi
    fi
    stop_process "$app_pid"
    stop_process "$page_pid"
    [ "$own_display" = 1 ] && scripts/tray-display.sh stop "$envdir/display"
    scripts/card-env.sh stop --dir "$envdir/cards" >/dev/null 2>&1
    left=""
    # Every helper keeps its process id in a .pid file of the environment.
    while IFS= read -r f; do
        pid=$(cat "$f" 2>/dev/null)
        running "$pid" && left="$left $pid"
    done < <(find "$envdir" -name '*.pid' 2>/dev/null)
    for pid in "$app_pid" "$page_pid"; do
        running "$pid" && left="$left $pid"
    done
    [ -n "$step_pid" ] && left="$left $(session_processes "$step_pid" | tr '\n' ' ')"
    if [ -n "${left// /}" ]; then
        say "Still running:$left" >&2
        exit 1
    fi
    say "Everything started here has ended."
}
trap stop EXIT
trap 'exit 130' INT TERM
# Output into a pipe whose reader has ended: stop as on Ctrl-C.
trap 'exit 141' PIPE

echo
echo "Starting:"
start_helpers cards scripts/card-env.sh start --dir "$envdir/cards" "${profiles[@]}"
echo "  private pcscd with the simulated cards (PCSCLITE_CSOCK_NAME=$PCSCLITE_CSOCK_NAME)"
[ -n "${CARDSIM_URL:-}" ] && echo "  card simulator's HTTP front end at $CARDSIM_URL"

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "  on your display $DISPLAY"
else
    own_display=1
    start_helpers display scripts/tray-display.sh start "$envdir/display"
    echo "  virtual X server $DISPLAY with a tray host (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

# The program's installation, private to this environment.
install=$envdir/install
export VELMORA_DESKTOP_ROOT=$install/root
export XDG_DATA_HOME=$install/data XDG_CONFIG_HOME=$install/config
pki=$install/pki
provisioning="$VELMORA_DESKTOP_ROOT/Program Files/Velmora Oy/Velmora ID/provisioning.conf"
scsca="$XDG_DATA_HOME/Velmora Oy/Velmora ID/scsca.cer"
if [ ! -f "$provisioning" ] || [ ! -f "$pki/bundle.pfx" ]; then
    mkdir -p "$pki" "$(dirname "$provisioning")" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
    (
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/ca.key" \
            -out "$pki/ca.pem" -days 365 -subj "/CN=Velmora ID run.sh command server CA" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" \
            -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
        openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
            -days 365 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
        bundle_pass=$(openssl rand -hex 24)
        openssl pkcs12 -export -inkey "$pki/server.key" -in "$pki/server.pem" -certfile "$pki/ca.pem" \
            -out "$pki/bundle.pfx" -passout "pass:$bundle_pass"
        printf 'BuiltInBundle=%s\nBuiltInBundlePassphrase=%s\nSCSBundlePassphrase=%s\n' \
            "$pki/bundle.pfx" "$bundle_pass" "$(openssl rand -hex 24)" >"$provisioning"
    )
fi
[ -f "$scsca" ] || "$program" -installSCSCA >/dev/null 2>&1
echo "  the program's installation (TLS bundles, settings, log) in $install"

taken() { ss -ltnH 2>/dev/null | awk '{print $4}' | grep -qE ":($1)\$"; }

# Web pages: the command interface answers pages of the origins in the setting AllowedOrigins
# only. run.sh adds the loopback origin where it serves a page of its own to the origins that the
# program allows now and drops none: those of the installation's settings file, else those of the
# machine-wide defaults file, else the program's built-in one (the partner service's). It keeps a
# browser home whose NSS database trusts the command server's CA.
page_port=8765
if taken "$page_port"; then
    page_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
origin=http://127.0.0.1:$page_port
settings="$XDG_DATA_HOME/Velmora Oy/Velmora ID/VelmoraID.ini"
mkdir -p "$(dirname "$settings")"
(umask 077 && touch "$settings")
python3 - "$settings" "/etc/xdg/Velmora Oy/VelmoraIDDefaults.ini" "https://lumo.velmora.fi" "$origin" <<'PY'
import sys

path, defaults, built_in, origin = sys.argv[1:5]
key = "AllowedOrigins"


def value(lines):
    """The key's value in the [General] section, None when it has none."""
    section = None
    for line in lines:
        text = line.strip()
        if text.startswith("["):
            section = text
        elif section == "[General]" and text.split("=", 1)[0].strip() == key:
            return text.split("=", 1)[1] if "=" in text else ""
    return None


def items(text):
    """A list as the settings file holds it: items separated by commas, each maybe quoted."""
    found, item, quoted = [], "", False
    for c in text:
        if c == '"':
            quoted = not quoted
        elif c == "," and not quoted:
            found.append(item.strip())
            item = ""
        else:
            item += c
    found.append(item.strip())
    return [i for i in found if i]


lines = open(path).read().splitlines()
allowed = value(lines)
if allowed is None:
    try:
        allowed = value(open(defaults).read().splitlines())
    except OSError:
        pass
origins = items(allowed) if allowed is not None else [built_in]
if origin not in origins:
    origins.append(origin)
# The key goes into the file's [General] section, in place of the one there.
entry = key + "=" + ", ".join(origins)
out, section, done = [], None, False
for line in lines:
    text = line.strip()
    if text.startswith("["):
        if section == "[General]" and not done:
            out.append(entry)
            done = True
        section = text
    elif section == "[General]" and text.split("=", 1)[0].strip() == key:
        continue
    out.append(line)
if not done:
    if section != "[General]":
        out.append("[General]")
    out.append(entry)
open(path, "w").write("\n".join(out) + "\n")
PY
browser=$envdir/browser
rm -rf "$browser"
mkdir -p "$browser/.pki/nssdb"
certutil -N -d "sql:$browser/.pki/nssdb" --empty-password
certutil -A -d "sql:$browser/.pki/nssdb" -n "run.sh command server CA" -t C,, -i "$pki/ca.pem"
echo "  web pages of $origin may use the command interface (added to AllowedOrigins in $settings)"

# The SCS ports are fixed; another program may hold them for a while.
for _ in $(seq 1 60); do
    taken '53952|53953' || break
    [ "${waited:-0}" = 1 ] || echo "  ports 53952/53953 are in use by another program; waiting for them (up to a minute)"
    waited=1
    sleep 1
done

# -useInClosedSystem: the command servers use the bundle above; nothing is fetched from the
# partner service.
args=(-useInClosedSystem)
if [ "${VELMORA_RUN_VIRTUAL:-0}" = 1 ] && [ -n "${CARDSIM_URL:-}" ]; then
    args+=(-virtualCard card0 -virtualCardUrl "$CARDSIM_URL")
fi
runtime=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/velmora-id-$(id -u)}
# On its own virtual display the program uses X whatever platform the calling shell names.
if [ "$own_display" = 1 ]; then
    export QT_QPA_PLATFORM=xcb
fi
launch app_pid "$envdir/VelmoraID.out" "$program" "${args[@]}"
virtual=""
[ "${#args[@]}" -gt 1 ] && virtual=", virtual-card mode"
echo "  VelmoraID (process $app_pid$virtual); its output: $envdir/VelmoraID.out"

# The single-instance socket is the last thing the tray object opens; wait until it answers
# (a socket file left by an instance that was killed does not).
getport='import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"GetPort"); s.settimeout(3); print(s.recv(100).decode())'
socket=""
answer=""
wait_for_socket() {
    for _ in $(seq 1 150); do
        kill -0 "$app_pid" 2>/dev/null || return 1
        candidate=$(find "$runtime" -maxdepth 1 -type s -name 'LumoSmartCard_*' 2>/dev/null | head -n 1 || true)
        if [ -n "$candidate" ] && answer=$(python3 -c "$getport" "$candidate" 2>/dev/null); then
            socket=$candidate
            return 0
        fi
        sleep 0.2
    done
    return 1
}
if ! wait_for_socket && kill -0 "$app_pid" 2>/dev/null && [ "$own_display" = 1 ]; then
    # Nobody sees the virtual display: a message the program shows while starting (a server
    # port taken by another program) is saved and answered with OK, as you would.
    window=$(xdotool search --onlyvisible --name 'Velmora ID' 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
        import -window root "$envdir/message.png" 2>/dev/null || true
        echo "  VelmoraID showed a message while starting ($envdir/message.png); answering OK"
        xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
        wait_for_socket || true
    fi
fi
if ! kill -0 "$app_pid" 2>/dev/null; then
    echo
    echo "VelmoraID ended at once (another instance of yours may be running):" >&2
    tail -n 20 "$envdir/VelmoraID.out" >&2
    exit 1
fi
command_port=""
case "$answer" in OK:*) command_port=${answer#OK:} ;; esac

# The page of the allowed origin: page.js POSTs /ping to the command server and, with "#login"
# in the address, lists the cards and logs in with the first one.
page=$envdir/page
if [ -n "$command_port" ]; then
    mkdir -p "$page"
    printf '%s' '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Velmora ID command interface</title></head><body><pre id="out"></pre><script src="page.js"></script></body></html>' >"$page/index.html"
    cat >"$page/page.js" <<JS
// Written by run.sh: a page of an allowed origin ($origin) using the command interface.
const server = "https://127.0.0.1:$command_port";
const show = (path, answer) => { document.getElementById("out").textContent += path + " " + JSON.stringify(answer) + "\\n"; };
const post = (path, body) =>
    fetch(server + path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)})
        .then(answer => answer.json())
        .then(answer => { show(path, answer); return answer; });
(async () => {
    try {
        const ping = await fetch("https://127.0.0.1:$command_port/ping", {method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"}).then(answer => answer.json());
        show("/ping", ping);
        if (location.hash === "#login") {
            // A page names the lowest version it works with; this one takes the running one.
            const cards = await post("/getcards", {MinVersion: ping.DriverVersion});
            await post("/login", {MinVersion: ping.DriverVersion, DataToSign: "run.sh login", HashAlgorithm: "SHA256",
                                  RegNumber: cards.Cards[0].RegNumber});
        }
    } catch (error) {
        show("error", String(error));
    }
})();
JS
    launch page_pid "$page/server.log" python3 -m http.server "$page_port" --bind 127.0.0.1 --directory "$page"
    for _ in $(seq 1 50); do
        taken "$page_port" && break
        sleep 0.1
    done
fi

echo
echo "Local endpoints:"
listening=$(ss -ltnH 2>/dev/null | awk '{print $4}')
is_listening() { grep -qE "^(127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]):$1\$" <<<"$listening"; }
q() { printf '%q' "$1"; }
# Shows a command (shell text) and what it answers; a Ctrl-C ends it with everything it started.
try() {
    echo "  \$ $1"
    step end - bash -c 'bash -c "$1" 2>&1 | head -c 400 | sed "s/^/    /"' try "$1" || true
    echo
}
# Headless Chromium with the browser home above; prints the page with what its script got.
chromium_page="HOME=$(q "$browser") chromium --headless=new --no-sandbox --disable-gpu --no-first-run"
chromium_page+=" --disable-background-networking --disable-component-update --disable-sync"
chromium_page+=" --user-data-dir=$(q "$browser/profile") --virtual-time-budget=60000 --dump-dom"
if [ -n "$command_port" ]; then
    echo "  Command server (HTTPS, loopback) on port $command_port:"
    try "curl -sS --max-time 5 --cacert $(q "$pki/ca.pem") -H 'Content-Type: application/json' -d '{}' https://127.0.0.1:$command_port/ping"
    echo "  A page of $origin (served from $page) whose script POSTs /ping there, in headless Chromium:"
    try "$chromium_page $origin/ 2>/dev/null"
    driver_version=$(curl -sS --max-time 5 --cacert "$pki/ca.pem" -d '{}' "https://127.0.0.1:$command_port/ping" 2>/dev/null |
        sed -n 's/.*"DriverVersion": *"\([^"]*\)".*/\1/p')
else
    echo "  No command server listens (GetPort answered: ${answer:-nothing})."
fi
if is_listening 53952; then
    echo "  SCS server (HTTPS) on port 53952:"
    try "curl -sS --max-time 5 --cacert $(q "$scsca") https://127.0.0.1:53952/version"
else
    echo "  The SCS server did not start: port 53952 is taken (see the program's message)."
fi
if is_listening 53953; then
    echo "  SCS CA download server (HTTP) on port 53953:"
    try "curl -sS --max-time 5 -o /dev/null -w '%{http_code} %{content_type}\n' http://127.0.0.1:53953/ca.cer"
fi
if [ -n "$socket" ]; then
    echo "  Single-instance socket (a second start asks it for the command port):"
    try "python3 -c $(q "$getport") $(q "$socket")"
fi

# Answers a dialog of the program on the virtual display: waits for the dialog, gives it the keys
# and then Return (sent to whatever has the focus: the dialog closes on it).
answer_dialog() {
    echo "  \$ DISPLAY=$DISPLAY xdotool search --sync --onlyvisible --name 'Velmora ID' windowfocus --sync $1 && DISPLAY=$DISPLAY xdotool key Return"
}
echo "Try:"
if [ -n "$command_port" ]; then
    echo "  # The page's script with \"#login\": /getcards, then /login (SHA-256) with the first card;"
    echo "  # the program asks PIN1 (1234). Chromium prints the answers:"
    echo "  \$ $chromium_page '$origin/#login' 2>/dev/null"
    [ "$own_display" = 1 ] && answer_dialog "key ctrl+a BackSpace type --delay 50 1234"
    echo "  # The fetch in $page/page.js, for a page of your own there (the browser must trust the"
    echo "  # command server's CA, $pki/ca.pem):"
    echo "  fetch(\"https://127.0.0.1:$command_port/ping\", {method: \"POST\", headers: {\"Content-Type\": \"application/json\"}, body: \"{}\"}).then(answer => answer.json()).then(console.log)"
    echo "  //  {DriverVersion: '$driver_version'}"
fi
# The selector leaves one certificate to choose: the RSA signing (non-repudiation) key.
scs_request='{"version":"1.2","content":"aGVsbG8=","contentType":"data","signatureType":"signature","hashAlgorithm":"SHA256",'
scs_request+='"selector":{"keyusages":["nonrepudiation"],"keyalgorithms":["RSA"],"strictKeyPolicy":true}}'
echo "  # A signature through the SCS server with the RSA signing key: choose the certificate and"
echo "  # type PIN2 (123456):"
echo "  \$ curl -sS --cacert $(q "$scsca") -H 'Content-Type: application/json' -d '$scs_request' https://127.0.0.1:53952/sign"
if [ "$own_display" = 1 ]; then
    answer_dialog "key space"
    answer_dialog "key ctrl+a BackSpace type --delay 50 123456"
fi
echo "  # Cards leave and come back; the tray icon turns yellow (\"no cards\") only when the program sees no card:"
# The virtual-card mode sees card 0 only.
last=$((${#profiles[@]} - 1))
[ "${#args[@]}" -gt 1 ] && last=0
for i in $(seq 0 "$last"); do
    if [ "$i" -lt "$last" ]; then
        note="card $i (${profiles[$i]}) leaves; the icon stays blue (\"ready\"): card $((i + 1)) is still in"
    else
        note="card $i (${profiles[$i]}) leaves; the program sees no card now: the icon turns yellow (\"no cards\")"
    fi
    echo "  \$ $cardenv --dir $(q "$envdir/cards") remove $i   # $note"
done
echo "  \$ $cardenv --dir $(q "$envdir/cards") insert 0   # a card again: blue (\"ready\")"
for i in $(seq 1 "$last"); do
    echo "  \$ $cardenv --dir $(q "$envdir/cards") insert $i"
done
echo "  # The PKCS #11 module lists a PIN1 and a PIN2 slot for each card:"
echo "  \$ PCSCLITE_CSOCK_NAME=$(q "$PCSCLITE_CSOCK_NAME") pkcs11-tool --module $(q "$module") -L"
echo "Press Ctrl-C to stop."
wait "$app_pid" || true
app_pid=""
