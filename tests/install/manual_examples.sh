#!/bin/sh
# Every command in the manual's EXAMPLES runs as written. Each is taken from
# the page, run by sh against a prepared tree, and its exit status and copies
# are checked. The tree is /srv and two floppy drives, made in a private
# mount namespace: a tmpfs over /srv, two loop devices standing for
# /dev/fd0 and /dev/fd1 in a /dev of its own, and a tmpfs mounted from each,
# so nothing outside the namespace is touched. Needs root.
. "$(dirname "$0")/lib.sh"
page=$1
binary=$2

if [ "$3" != --inside ]; then
  [ -f "$page" ] || fail "no manual page at $page"
  [ -x "$binary" ] || fail "$binary is not an executable file"
  binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a mount namespace"; exit 77; }
  need unshare mount umount mountpoint losetup mknod stat
  [ -e /dev/loop-control ] || { echo "SKIP: no loop devices"; exit 77; }
  exec unshare -m --propagation private sh "$0" "$page" "$binary" --inside
fi

tmp=$(mktemp -d) || fail "no temporary directory"
loops=""
cleanup() {
  # The loop devices are the machine's, and their nodes are in its own /dev.
  # No redirection to /dev/null here: an open null would keep /dev busy.
  for point in /srv/.a /srv/.b /srv /dev; do mountpoint -q "$point" 2>&- && umount "$point"; done
  for loop in $loops; do losetup -d "$loop"; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The commands, as a reader copies them from the page.
awk '/^\.SH /{inside = ($2 == "EXAMPLES")} inside && /^\.EE/{ex = 0} inside && ex {print} inside && /^\.EX/{ex = 1}' \
  "$page" | sed -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\-/-/g' >"$tmp/examples"
[ -s "$tmp/examples" ] || fail "no commands found in the EXAMPLES of $page"

# Two floppy devices that can be read, before /dev is replaced.
for drive in 0 1; do
  head -c 65536 /dev/zero >"$tmp/fd$drive.img"
  loop=$(losetup --find --show "$tmp/fd$drive.img") || fail "no loop device"
  loops="$loops $loop"
  eval "loop$drive=\$loop"
done
number() { printf '%d %d' "0x$(stat -c %t "$1")" "0x$(stat -c %T "$1")"; }
numbers0=$(number "$loop0")
numbers1=$(number "$loop1")
mount -t tmpfs -o size=1m tmpfs /dev || fail "cannot mount a /dev of its own"
mknod /dev/null c 1 3
# shellcheck disable=SC2086
mknod /dev/fd0 b $numbers0 && mknod /dev/fd1 b $numbers1 || fail "cannot make the floppy devices"
mount -t tmpfs -o size=16m tmpfs /srv || fail "cannot mount a tmpfs over /srv"
mkdir -p /srv/.bin /srv/.a /srv/.b
ln -s "$binary" /srv/.bin/lanxfer
PATH=/srv/.bin:$PATH
export PATH
mount -t tmpfs -o size=1m /dev/fd0 /srv/.a && mount -t tmpfs -o size=1m /dev/fd1 /srv/.b ||
  fail "cannot mount the floppy disks"

prepare() {
  for dir in /srv/.a /srv/.b; do find "$dir" -mindepth 1 -delete; done
  find /srv -mindepth 1 -maxdepth 1 ! -name .bin ! -name .a ! -name .b -exec rm -rf {} +
  mkdir -p /srv/share/letters /srv/backup/letters /srv/logs /srv/data /srv/home
  printf 'dear\n' >/srv/share/letters/dear.txt
  printf 'thanks\n' >/srv/share/letters/thanks.txt
  printf 'budget\n' >/srv/share/budget.xls
  printf 'annual\n' >'/srv/share/Annual Report.doc'
  printf 'first log\n' >/srv/logs/a.log
  printf 'last log\n' >/srv/logs/b.log
  printf 'one\n' >/srv/data/one.dat
  printf 'two\n' >/srv/data/two.dat
  printf 'readme\n' >/srv/.a/README.TXT
  printf 'notes\n' >/srv/.a/notes.txt
  printf 'picture\n' >/srv/.a/pic.bmp
}

same() { cmp -s "$1" "$2" || fail "$command: $2 is not a copy of $1; it printed: $(cat "$tmp/out")"; }
absent() { [ ! -e "$1" ] || fail "$command: $1 should not have been copied"; }

while IFS= read -r command; do
  prepare
  (cd /srv/home && sh -c "$command" </dev/null >"$tmp/out" 2>&1) && rc=0 || rc=$?
  [ "$rc" -eq 0 ] || fail "$command: exit status $rc; it printed: $(cat "$tmp/out")"
  case $command in
    *"'A:*.TXT' 'C:\\SRV\\BACKUP'")
      same /srv/.a/README.TXT /srv/backup/README.TXT
      same /srv/.a/notes.txt /srv/backup/notes.txt
      absent /srv/backup/pic.bmp ;;
    *"'C:\\SRV\\DATA' B:")
      same /srv/data/one.dat /srv/.b/one.dat
      same /srv/data/two.dat /srv/.b/two.dat ;;
    "lanxfer /srv/share/letters /srv/backup/letters")
      same /srv/share/letters/dear.txt /srv/backup/letters/dear.txt
      same /srv/share/letters/thanks.txt /srv/backup/letters/thanks.txt ;;
    "lanxfer '/srv/logs/*.log' /srv/latest.log")
      same /srv/logs/b.log /srv/latest.log ;;
    "lanxfer /srv/share/letters/*.txt /srv/share/budget.xls /srv/backup")
      same /srv/share/letters/dear.txt /srv/backup/dear.txt
      same /srv/share/letters/thanks.txt /srv/backup/thanks.txt
      same /srv/share/budget.xls /srv/backup/budget.xls ;;
    "lanxfer '/srv/share/Annual Report.doc' && echo copied")
      same '/srv/share/Annual Report.doc' '/srv/home/Annual Report.doc'
      tail -n 1 "$tmp/out" | grep -qx copied || fail "$command: no 'copied' at the end" ;;
    *)
      fail "no check for the example: $command" ;;
  esac
  echo "ran: $command"
done <"$tmp/examples"
echo "every example runs as written"
