#!/bin/sh
# cpack builds, without a warning, a Debian package whose control fields are
# sane, whose files all live under /usr, whose unpacked binary runs, whose
# copyright file holds the licence, which lintian (when it is installed)
# finds no error in, and which comes out byte for byte the same when built
# again, dated by the last commit.
. "$(dirname "$0")/lib.sh"
cpack_command=$1
build=$2
source=$(dirname "$0")/../..
need dpkg dpkg-deb dpkg-shlibdeps
unset SOURCE_DATE_EPOCH

tmp=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$tmp"' EXIT

# The package and cpack's staging tree go to the temporary directory, so the
# build tree is left to the other tests.
"$cpack_command" --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
! grep -q 'Warning' "$tmp/cpack.log" || fail "cpack warned: $(cat "$tmp/cpack.log")"
set -- "$tmp"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb, cpack made: $(ls "$tmp/out")"
deb=$1

dpkg-deb -I "$deb" >"$tmp/info" 2>&1 || fail "dpkg-deb -I: $(cat "$tmp/info")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lanxfer ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', this machine is $(dpkg --print-architecture)"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -qF '(C:\DATA\*.TXT)' || fail "Description is '$(field Description)'"
field Depends | grep -Eq '(^|, )libc6( |,|$)' || fail "Depends lacks libc6: '$(field Depends)'"

dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c failed"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/lanxfer$' "$tmp/contents" ||
  fail "no executable ./usr/bin/lanxfer owned by root: $(cat "$tmp/contents")"
for file in usr/share/man/man1/lanxfer.1.gz usr/share/doc/lanxfer/copyright usr/share/doc/lanxfer/changelog.gz; do
  grep -Eq "^-rw-r--r-- root/root .* \./$file\$" "$tmp/contents" || fail "no ./$file: $(cat "$tmp/contents")"
done
outside=$(awk '{print $NF}' "$tmp/contents" | grep -Ev '^\./(usr/.*)?$')
[ -z "$outside" ] || fail "files outside /usr: $outside"

dpkg -x "$deb" "$tmp/root" || fail "dpkg -x failed"
expect_runs_without_arguments "$tmp/root/usr/bin/lanxfer"
gzip -t "$tmp/root/usr/share/man/man1/lanxfer.1.gz" || fail "the manual page is no gzip file"
zcat "$tmp/root/usr/share/man/man1/lanxfer.1.gz" | cmp -s - "$(dirname "$0")/../../man/lanxfer.1" ||
  fail "the packaged manual page is not man/lanxfer.1"

# The licence as LICENSE states it, in the copyright file's form: each line
# indented by a blank, an empty line written as " .".
sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$tmp/licence"
sed -n '/^License: MIT$/,$p' "$tmp/root/usr/share/doc/lanxfer/copyright" | tail -n +2 >"$tmp/packaged-licence"
[ -s "$tmp/licence" ] && cmp -s "$tmp/licence" "$tmp/packaged-licence" ||
  fail "the copyright file does not hold the MIT licence of LICENSE: $(cat "$tmp/root/usr/share/doc/lanxfer/copyright")"

if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time -f - >"$tmp/times" || fail "no file list"
  undated=$(grep -vF " $stamp " "$tmp/times")
  [ -z "$undated" ] || fail "files not dated by the last commit ($stamp): $undated"
fi
"$cpack_command" --config "$build/CPackConfig.cmake" -B "$tmp/again" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed the second time: $(cat "$tmp/cpack.log")"
cmp "$deb" "$tmp/again/$(basename "$deb")" || fail "a second build of the package differs from the first"

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" >"$tmp/lintian" 2>&1 || fail "lintian: $(cat "$tmp/lintian")"
else
  echo "lintian is not installed: the package's policy is not checked"
fi
echo "package $(basename "$deb") is sound"
