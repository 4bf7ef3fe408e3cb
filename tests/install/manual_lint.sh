#!/bin/sh
# The manual page must format without a single complaint: mandoc's lint at
# every level, groff with all warnings, and man-db as users will read it.
. "$(dirname "$0")/lib.sh"
page=$1
[ -f "$page" ] || fail "no manual page at $page"
need mandoc groff man

complaints=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $complaints"
[ -z "$complaints" ] || fail "mandoc -T lint: $complaints"

complaints=$(groff -ww -man -z "$page" 2>&1) || fail "groff -ww: $complaints"
[ -z "$complaints" ] || fail "groff -ww: $complaints"

rendered=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) || fail "man -l: $rendered"
[ -z "$rendered" ] || fail "man -l: $rendered"
echo "manual page formats cleanly"
