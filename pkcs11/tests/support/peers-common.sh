# The start of the module's peer scripts (sourced, after `module` and `here` are set): a work
# folder removed at exit, fail(), the default PINs of this run (the simulated cards' own values)
# in the module's configuration file, card() for the fixture's card control and tool() for
# pkcs11-tool on the module.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
printf 'DefaultPin8=12345678\nDefaultPin6=123456\nDefaultPin4=1234\n' >"$work/pkcs11.conf"
export VELMORA_PKCS11_CONFIG="$work/pkcs11.conf"
card() { "$CARDSIM_ENV_SCRIPT" "$@"; }
tool() { pkcs11-tool --module "$module" "$@" 2>/dev/null; }
