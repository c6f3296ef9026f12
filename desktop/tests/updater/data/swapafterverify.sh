#!/bin/sh
# Runs the real osslsigncode and then, as an attacker would between the check and the start,
# puts another file under the checked package's name (UPDATER_TEST_SWAP_SOURCE over
# UPDATER_TEST_SWAP_TARGET).
osslsigncode "$@"
status=$?
cp "$UPDATER_TEST_SWAP_SOURCE" "$UPDATER_TEST_SWAP_TARGET.new"
mv -f "$UPDATER_TEST_SWAP_TARGET.new" "$UPDATER_TEST_SWAP_TARGET"
exit $status
