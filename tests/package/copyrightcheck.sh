#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The check that Debian's copyright file quotes LICENSE's licence word for word, on the shipped
# files and on copies with one difference each: the shipped pair passes, every difference stops it.
#
#   copyrightcheck.sh COPYRIGHTCHECK.CMAKE LICENSE COPYRIGHT
set -u
script=${1:?usage: $0 COPYRIGHTCHECK.CMAKE LICENSE COPYRIGHT}
license=${2:?usage: $0 COPYRIGHTCHECK.CMAKE LICENSE COPYRIGHT}
copyright=${3:?usage: $0 COPYRIGHTCHECK.CMAKE LICENSE COPYRIGHT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case | sed script for LICENSE | sed script for the copyright file | expected: "ok" or an error's words
while IFS='|' read -r name licenseEdit copyrightEdit expected; do
    [ -z "$name" ] && continue
    sed -e "$licenseEdit" "$license" >"$work/LICENSE"
    sed -e "$copyrightEdit" "$copyright" >"$work/copyright"
    said=$(cmake -DLICENSE="$work/LICENSE" -DCOPYRIGHT="$work/copyright" -P "$script" 2>&1)
    status=$?
    said=$(tr -s ' \n' '  ' <<<"$said")
    if [ "$expected" = ok ]; then
        [ "$status" -eq 0 ] || { echo "$name: expected to pass, got (exit $status): $said"; failures=$((failures + 1)); }
    elif [ "$status" -eq 0 ] || ! grep -qF -- "$expected" <<<"$said"; then
        echo "$name: expected a failure saying \"$expected\", got (exit $status): $said"
        failures=$((failures + 1))
    fi
done <<'EOF_CASES'
as shipped|||ok
a word changed in the copyright file||s/free of charge/at no charge/|the Expat licence is not the text of
a word changed in LICENSE|s/WITHOUT WARRANTY OF ANY KIND/WITHOUT ANY WARRANTY/||the Expat licence is not the text of
a paragraph break lost in the copyright file||/^License: Expat$/,/^License: FSFAP$/{/^ \.$/d}|the Expat licence is not the text of
the Expat text's last line lost||/^ SOFTWARE\.$/d|the Expat licence is not the text of
no Expat text, only the files naming it||/^License: Expat$/,/^$/{/^License: Expat$/!d}|has no text of the Expat licence
LICENSE without its MIT text|/^Permission is hereby/d||holds no MIT License text
EOF_CASES
[ "$failures" -eq 0 ] || exit 1
