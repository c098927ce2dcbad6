#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release check that configuration runs, on small changelogs and metainfo files: a release
# agreed on by the project, the changelog and the metainfo passes with the changelog's date and
# its moment (checked against date(1)); any disagreement stops it, naming the file to fix.
#
#   releasecheck.sh RELEASE.CMAKE
set -u
script=${1:?usage: $0 RELEASE.CMAKE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case | changelog's version | its signature's date | the metainfo's releases | expected: a date, or an error's words
while IFS='|' read -r name version signed releases expected; do
    [ -z "$name" ] && continue
    printf 'clipseq (%s) unstable; urgency=medium\n\n  * A release.\n\n -- A Maintainer <a@example.org>  %s\n\nclipseq (0.9.0) unstable; urgency=low\n\n  * Older.\n\n -- A Maintainer <a@example.org>  Thu, 01 Jan 2026 12:00:00 +0000\n' \
        "$version" "$signed" >"$work/changelog"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<component type="desktop-application">\n  <releases>\n    %s\n  </releases>\n</component>\n' \
        "$releases" >"$work/metainfo.xml"
    said=$(cmake -DVERSION=1.2.0 -DCHANGELOG="$work/changelog" -DMETAINFO="$work/metainfo.xml" -P "$script" 2>&1)
    status=$?
    # CMake wraps its messages.
    said=$(tr -s ' \n' '  ' <<<"$said")
    said=${said% }
    case $expected in
    [0-9]*)
        want="$expected $(date -d "$signed" +%s)"
        if [ "$status" -ne 0 ] || [ "$said" != "$want" ]; then
            echo "$name: expected \"$want\", got (exit $status): $said"
            failures=$((failures + 1))
        fi ;;
    *)
        if [ "$status" -eq 0 ] || ! grep -qF -- "$expected" <<<"$said"; then
            echo "$name: expected a failure saying \"$expected\", got (exit $status): $said"
            failures=$((failures + 1))
        fi ;;
    esac
done <<'EOF'
all three agree|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.2.0" date="2026-12-13"/><release version="1.1.0" date="2026-06-01"/>|2026-12-13
attributes swapped, single quotes, a description|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release date='2026-12-13' version='1.2.0'><description><p>New.</p></description></release>|2026-12-13
the day as written east of UTC, past midnight|1.2.0|Mon, 01 Mar 2027 00:30:00 +0100|<release version="1.2.0" date="2027-03-01"/>|2027-03-01
a leap day west of UTC, before midnight|1.2.0|Tue, 29 Feb 2028 23:59:59 -0530|<release version="1.2.0" date="2028-02-29"/>|2028-02-29
a day of one digit|1.2.0|Fri, 1 Jan 2027 09:00:00 +0000|<release version="1.2.0" date="2027-01-01"/>|2027-01-01
a release in a comment is no release|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<!-- <release version="9.9.9" date="2030-01-01"/> --><release version="1.2.0" date="2026-12-13"/>|2026-12-13
the metainfo left at the release before|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.1.0" date="2026-06-01"/>|the newest release is version 1.1.0, not the project's 1.2.0
the new release added last|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.1.0" date="2026-06-01"/><release version="1.2.0" date="2026-12-13"/>|the newest release is version 1.1.0
the metainfo's date not the changelog's|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.2.0" date="2026-12-12"/>|release 1.2.0 is dated 2026-12-12, the changelog's entry 2026-12-13
the changelog left at the release before|1.1.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.2.0" date="2026-12-13"/>|the newest entry is version 1.1.0, not the project's 1.2.0
a signature without a date|1.2.0||<release version="1.2.0" date="2026-12-13"/>|no signature line with a date
a release without a date|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000|<release version="1.2.0"/>|its newest release has no date
no release at all|1.2.0|Sun, 13 Dec 2026 17:00:00 +0000||lists no release
EOF
[ "$failures" -eq 0 ] || exit 1
