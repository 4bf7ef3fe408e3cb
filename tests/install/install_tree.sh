#!/bin/sh
# `cmake --install` into a fresh prefix gives a lanxfer that runs and a
# manual page that `man` finds there.
. "$(dirname "$0")/lib.sh"
cmake_command=$1
build=$2
need man

tmp=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake_command" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"

[ -f "$prefix/share/man/man1/lanxfer.1.gz" ] || fail "no share/man/man1/lanxfer.1.gz under the prefix"
expect_runs_without_arguments "$prefix/bin/lanxfer"

found=$(man --manpath="$prefix/share/man" -w lanxfer 2>&1) ||
  fail "man does not find lanxfer under $prefix/share/man: $found"
[ "$found" = "$prefix/share/man/man1/lanxfer.1.gz" ] || fail "man found $found instead"
echo "installed tree is complete"
