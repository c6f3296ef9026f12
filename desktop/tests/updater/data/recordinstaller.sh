#!/bin/sh
# Plays Windows Installer in the updater tests: records its arguments and the SHA-256 of the
# package it was given (the second argument) in the file that UPDATER_TEST_RECORD names.
{
    printf 'args:'
    for argument in "$@"; do printf ' %s' "$argument"; done
    printf '\n'
    printf 'sha256: %s\n' "$(sha256sum < "$2" | cut -d' ' -f1)"
} >> "$UPDATER_TEST_RECORD"
