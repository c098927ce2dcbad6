#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a checker and fails when it fails or says anything on stderr, or on stdout anything but
# the line QUIET_ALLOWS names: a checker's warnings do not change its exit status.
#
#   quiet.sh COMMAND [ARGUMENT...]
set -u
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
status=$?
said=$(cat "$err"; if [ -n "${QUIET_ALLOWS:-}" ]; then grep -vF -- "$QUIET_ALLOWS" "$out"; else cat "$out"; fi)
if [ "$status" -ne 0 ] || [ -n "$said" ]; then
    echo "$* (exit $status):"
    cat "$out" "$err"
    exit 1
fi
