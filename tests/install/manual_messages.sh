#!/bin/sh
# Every text the program prints is in the manual, worded as the program
# words it: each piece below must stand in the copy driver's sources as a
# literal and in the formatted manual page. Names that the program puts
# between the pieces are left out.
. "$(dirname "$0")/lib.sh"
page=$1
sources=$2
need mandoc

tmp=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$tmp"' EXIT

# Formatted wide and with blanks and line ends run together, so that filling
# and justification do not split a message.
mandoc -T ascii -O width=250 "$page" | sed 's/.\x08//g' | tr -s ' \n' '  ' >"$tmp/manual" ||
  fail "mandoc cannot format $page"

missing=0
while IFS= read -r piece; do
  [ -n "$piece" ] || continue
  grep -rqF -- "\"$piece\"" "$sources" || {
    echo "not a literal in $sources: \"$piece\"" >&2
    missing=1
  }
  flat=$(printf '%s' "$piece" | tr -s ' ' ' ')
  grep -qF -- "$flat" "$tmp/manual" || {
    echo "not in the manual: \"$piece\"" >&2
    missing=1
  }
done <<'PIECES'
LANXFER.EXE [source] [destination]    *Network Compatible*
Version 1.0, by the LANXFER developers
Copy Parameters Missing
No Source File(s) Found
File Not Found
Path Not Found
Share Failure
Invalid Drive
Copy Aborted
Source File Error (
Cannot Create (
) - Currently in Use!
Destination File Error (
Copying 
Error Reading Source (
Error Writing Destination (
File Locked - Retry in 5 secs: (S)kip, (A)bort? 
 not ready.  (Esc) aborts, any other key to (R)etry?
lanxfer: write error
PIECES
[ "$missing" -eq 0 ] || fail "the manual and the program disagree on their messages"
echo "every message is in the manual"
