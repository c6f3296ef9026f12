#!/usr/bin/env bash
# The simulated card environment: a private pcscd (scripts/pcsc-env.sh) with one reader per
# simulated card, the cardsim service behind the readers and, optionally, its HTTP front end.
#
#   card-env.sh start [--dir DIR] [--http HOST:PORT | --no-http] [--sockets SDIR] PROFILE [PROFILE...]
#       generates the test PKI, starts cardsim and pcscd, prints export lines for clients:
#       eval "$(scripts/card-env.sh start fineid-id-rsa)". Card N sits in reader
#       "Velmora Sim Reader N". The HTTP front end listens on 127.0.0.1:9080 unless told otherwise.
#       The sockets (cardsim's, and pcscd's in SDIR/pcsc/run) go to SDIR when given (one named
#       /tmp/vcardsim.* is made afresh and removed by stop), else to DIR/sim, or to a folder of
#       their own in /tmp when DIR's path is long.
#   card-env.sh stop [--dir DIR]            stops what start started (by process id)
#   card-env.sh env [--dir DIR]             prints the export lines again
#   card-env.sh profiles                    lists the profiles
#   card-env.sh [--dir DIR] COMMAND ARGS    control of a running environment (CARD: index, cardN or profile):
#       cards | insert CARD | remove CARD | reader CARD attach|detach
#       quirk CARD select-6a86|data-61xx|short-reads|unreadable-certificates [on|off]
#       fault CARD fail-signature|short-answer|clear
#       delay CARD MILLISECONDS | log CARD | counts CARD | reset-log CARD | pins CARD | uid CARD [HEX]
#
# With CARDSIM_KEY_POOL, the CAs, keys and card certificates come from that folder, made once
# (see start_env and make-pki.sh).
# DIR defaults to $CARDSIM_DIR, else build/card-env of this checkout. The programs are taken from
# $CARDSIM_BIN and $CARDSIM_IFD, else from build/tools/cardsim. Needs root (see pcsc-env.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/processes.sh"
root=$(dirname "$here")

usage() { sed -n '2,24p' "$0" >&2; exit 2; }

dir=${CARDSIM_DIR:-$root/build/card-env}
http=${CARDSIM_HTTP:-127.0.0.1:9080}
sockets=
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    --sockets) [ $# -ge 2 ] || usage; sockets=$2; shift 2 ;;
    --http) [ $# -ge 2 ] || usage; http=$2; shift 2 ;;
    --no-http) http=""; shift ;;
    *) args+=("$1"); shift ;;
    esac
done
set -- "${args[@]+"${args[@]}"}"
[ $# -ge 1 ] || usage
cmd=$1
shift

bin=${CARDSIM_BIN:-$root/build/tools/cardsim/cardsim}
ifd=${CARDSIM_IFD:-$root/build/tools/cardsim/libvelmora-cardsim-ifd.so}

need_bin() {
    if [ ! -x "$bin" ]; then
        echo "card-env: $bin is not built (cmake --build build), or set CARDSIM_BIN" >&2
        exit 1
    fi
}

simdir() { # the folder of the service's sockets
    if [ -f "$dir/simdir" ]; then cat "$dir/simdir"; else echo "$dir/sim"; fi
}

pcscdir() { # the private pcscd's folder (its socket name is limited in length as well)
    if [ -f "$dir/simdir" ]; then echo "$(cat "$dir/simdir")/pcsc"; else echo "$dir/pcsc"; fi
}

print_env() {
    local s
    s=$(simdir)
    echo "export PCSCLITE_CSOCK_NAME='$(pcscdir)/run/pcscd.comm'"
    echo "export CARDSIM_DIR='$dir'"
    echo "export CARDSIM_CONTROL='$s/control.sock'"
    echo "export OPENSC_CONF='$dir/opensc.conf'"
    if [ -f "$dir/http-url" ]; then
        echo "export CARDSIM_URL='$(cat "$dir/http-url")'"
    fi
}

stop_env() {
    local s
    stop_pidfile "$dir/cardsim.pid"
    if [ -d "$(pcscdir)" ]; then
        "$here/pcsc-env.sh" stop "$(pcscdir)" || true
    fi
    if [ -f "$dir/simdir" ]; then
        s=$(cat "$dir/simdir")
        case "$s" in /tmp/vcardsim.*) rm -rf "$s" ;; esac
        rm -f "$dir/simdir"
    fi
    rm -f "$dir/http-url"
}

make_card() { # DIR PROFILE INDEX CADIR KEYNAME...: keys and certificates of card INDEX
    local out=$1 p=$2 i=$3 ca=$4 role type extra made=0
    shift 4
    local names=("$@")
    mkdir -p "$out"
    # The card's serial number: its place and its profile, so that another card put in the same
    # place (a restarted environment with other profiles) is another card, as it would be.
    local model
    model=$(printf '%s' "$p" | cksum | cut -d' ' -f1)
    printf '999%05d%02d\n' "$((model % 100000))" "$i" >"$out/serial"
    while read -r role type extra; do
        # shellcheck disable=SC2086 # extra is a word or nothing
        CARDSIM_KEY_NAME=${names[$made]} "$root/tools/cardsim/pki/make-pki.sh" ee "$ca" "$out" "$role" "$type" \
            "99919$(printf '%02d' "$i")02V" "Tessa$i" "Testinen" $extra
        made=$((made + 1))
    done < <("$bin" describe "$p")
    echo "$p" >"$out/profile"
}

start_env() {
    [ $# -ge 1 ] || usage
    need_bin
    [ -f "$ifd" ] || { echo "card-env: reader driver $ifd is not built, or set CARDSIM_IFD" >&2; exit 1; }
    for p in "$@"; do
        "$bin" describe "$p" >/dev/null || { echo "card-env: unknown profile $p (see: card-env.sh profiles)" >&2; exit 1; }
    done
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_env

    # Test PKI: the CAs once per folder, each card's keys and certificates per card and profile.
    # With a pool (CARDSIM_KEY_POOL), the CAs and the cards are made once in the pool and copied:
    # a card is its profile and place with the n-th keys of their types in this environment, so
    # the keys of one environment differ while environments share what they can. The pool's CAs
    # are made anew after six days (their revocation list lasts 30).
    local pki=$dir/pki mk=$root/tools/cardsim/pki/make-pki.sh i=0 p role type extra
    local pool=${CARDSIM_KEY_POOL:-}
    local -A keys=()
    if [ -n "$pool" ]; then
        mkdir -p "$pool/cards"
        chmod 700 "$pool"
        (
            flock 9
            # A pool made before its CAs named their roots' CRLs has no root1.crl.
            if [ ! -f "$pool/ca/root1.crl" ] || [ -n "$(find "$pool/ca/int1.der" -mtime +5)" ]; then
                rm -rf "$pool/ca" "$pool/ca.new" "$pool/cards"
                mkdir -p "$pool/cards"
                "$mk" ca "$pool/ca.new"
                mv "$pool/ca.new" "$pool/ca"
            fi
        ) 9>"$pool/ca.lock"
        rm -rf "$pki/ca"
        mkdir -p "$pki"
        cp -r "$pool/ca" "$pki/ca"
    else
        [ -f "$pki/ca/root1.crl" ] || { rm -rf "$pki/ca"; "$mk" ca "$pki/ca"; }
    fi
    for p in "$@"; do
        local cdir=$pki/card$i names=()
        if [[ $p == *,clone=* ]]; then
            # A clone reads the keys and serial number of the card it copies (cardsim serve).
            rm -rf "$cdir"
            i=$((i + 1))
            continue
        fi
        while read -r role type extra; do
            names+=("key${keys[$type]:-0}")
            keys[$type]=$((${keys[$type]:-0} + 1))
        done < <("$bin" describe "$p")
        if [ -n "$pool" ]; then
            local cached
            cached=$pool/cards/$(printf '%s|' "$p" "$i" "${names[@]}" | sha256sum | cut -c1-16)
            (
                flock 9
                if [ ! -d "$cached" ]; then
                    rm -rf "$cached.new"
                    make_card "$cached.new" "$p" "$i" "$pki/ca" "${names[@]}"
                    mv "$cached.new" "$cached"
                fi
            ) 9>"$cached.lock"
            rm -rf "$cdir"
            cp -r "$cached" "$cdir"
        elif [ "$(cat "$cdir/profile" 2>/dev/null)" != "$p" ]; then
            rm -rf "$cdir"
            make_card "$cdir" "$p" "$i" "$pki/ca" "${names[@]}"
        fi
        i=$((i + 1))
    done

    # Socket folder: a short path, as socket names are limited to 107 bytes.
    local s=$dir/sim
    if [ -n "$sockets" ]; then
        # Named by the caller (the test fixtures tell their tests where pcscd's socket is): made
        # afresh, private, and never a folder that another user made or a link.
        s=$sockets
        if [ -L "$s" ] || { [ -e "$s" ] && [ ! -O "$s" ]; }; then
            echo "card-env: $s exists and is not this user's folder" >&2
            exit 1
        fi
        case "$s" in /tmp/vcardsim.*) rm -rf "$s" ;; esac
        mkdir -p -m 700 "$s"
        echo "$s" >"$dir/simdir"
    elif [ ${#s} -gt 70 ]; then
        s=$(mktemp -d /tmp/vcardsim.XXXXXX)
        echo "$s" >"$dir/simdir"
    fi
    mkdir -p "$s"

    local cards=()
    for p in "$@"; do cards+=(--card "$p"); done
    local httparg=()
    [ -n "$http" ] && httparg=(--http "$http")
    setsid "$bin" serve --dir "$s" --pki "$pki" "${httparg[@]+"${httparg[@]}"}" "${cards[@]}" \
        >"$dir/cardsim.log" 2>&1 </dev/null &
    echo $! >"$dir/cardsim.pid"
    for _ in $(seq 1 100); do
        [ -S "$s/control.sock" ] && "$bin" ctl --dir "$s" ping >/dev/null 2>&1 && break
        if ! running "$(cat "$dir/cardsim.pid")"; then
            echo "card-env: cardsim did not start:" >&2
            cat "$dir/cardsim.log" >&2
            stop_env
            exit 1
        fi
        sleep 0.1
    done
    [ -n "$http" ] && echo "http://$http" >"$dir/http-url"

    # One reader per card, in one file so that pcscd lists them in card order.
    rm -rf "$dir/conf"
    mkdir -p "$dir/conf"
    i=0
    for p in "$@"; do
        cat >>"$dir/conf/readers.conf" <<CONF
FRIENDLYNAME "Velmora Sim Reader $i"
DEVICENAME $s/card$i.sock
LIBPATH $ifd
CHANNELID $i

CONF
        i=$((i + 1))
    done
    # OpenSC's tools read the card with their generic ISO 7816 driver.
    printf 'app default {\n    enable_default_driver = true;\n    card_drivers = default;\n}\n' >"$dir/opensc.conf"
    if ! "$here/pcsc-env.sh" start "$(pcscdir)" "$dir/conf" >/dev/null; then
        stop_env
        exit 1
    fi
    print_env
}

case "$cmd" in
start) start_env "$@" ;;
stop) stop_env ;;
env) print_env ;;
profiles) need_bin; "$bin" profiles ;;
ctl) need_bin; exec "$bin" ctl --dir "$(simdir)" "$@" ;;
cards | insert | remove | reader | quirk | fault | delay | log | counts | reset-log | pins | uid | ping)
    need_bin
    exec "$bin" ctl --dir "$(simdir)" "$cmd" "$@" ;;
*) usage ;;
esac
