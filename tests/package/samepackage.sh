#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two .deb files are the same package: the same files with the same types, modes and owners, and
# the same control fields (but the installed size, which each tool counts its own way). Prints
# what differs.
#
#   samepackage.sh A.deb B.deb
set -u
a=${1:?usage: $0 A.deb B.deb}
b=${2:?usage: $0 A.deb B.deb}
# dpkg-deb lists the archive's root "./" only where the tool put it in.
files() { dpkg-deb -c "$1" | awk '$6 != "./" { print $1, $2, $6, $7, $8 }' | sort; }
fields() {
    local names
    names=$(dpkg-deb -f "$1" | sed -n 's/^\([^ :][^:]*\):.*/\1/p' | grep -vx Installed-Size | sort)
    echo "Fields:" $names
    # shellcheck disable=SC2086 # one argument per field name
    dpkg-deb -f "$1" $names
}
same=0
if ! diff -u --label "$a" --label "$b" <(files "$a") <(files "$b"); then same=1; fi
if ! diff -u --label "$a" --label "$b" <(fields "$a") <(fields "$b"); then same=1; fi
exit "$same"
