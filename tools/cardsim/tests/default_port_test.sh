#!/usr/bin/env bash
# card-env.sh by hand: the profile list, the default HTTP address 127.0.0.1:9080, and a stop
# that leaves no process behind.
set -uo pipefail
script=${CARDSIM_ENV_SCRIPT:?}
dir=$(mktemp -d)
trap '"$script" stop --dir "$dir" >/dev/null 2>&1; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# running PID (an ended process that init has not yet collected counts as ended)
. "$(dirname "$script")/processes.sh"

"$script" profiles | cut -f1 | grep -x fineid-id-rsa >/dev/null || fail "profiles"
out=$(env -u CARDSIM_HTTP "$script" start --dir "$dir" unknown-atr) || fail "start"
eval "$out"
[ "$CARDSIM_URL" = http://127.0.0.1:9080 ] || fail "default URL $CARDSIM_URL"
state=$(curl -s 'http://127.0.0.1:9080/card/state?simulatorId=t')
[ "$state" = '{"state":"CardConnected"}' ] || fail "state $state"
atr=$(opensc-tool -a 2>&1 | tail -n 1)
[ "$atr" = 3b:02:14:50 ] || fail "ATR $atr"
sim=$(cat "$dir/cardsim.pid")
pcscd=$(cat "$dir/pcsc/pcscd.pid")
"$script" stop --dir "$dir" || fail "stop"
for pid in "$sim" "$pcscd"; do
    running "$pid" && fail "process $pid still runs"
done
curl -s -m 2 'http://127.0.0.1:9080/card/state?simulatorId=t' >/dev/null && fail "port 9080 still answers"
echo PASS
