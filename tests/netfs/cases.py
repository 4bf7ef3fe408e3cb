#!/usr/bin/env python3
"""What LANXFER promises beside other users, tried on each mount of the guest.

Each row is one case on one place; a place is where LANXFER works (a mount,
or a local directory) and where the "others" reach the same files from: the
same mount, another mount of the same client, another client, the server's
own directory. Each case gives what it saw; the row passes when that is
what the place is expected to give. Rows go to RESULTS as tab-separated
lines: place, case, expected, seen, pass|fail.

  cases.py LANXFER RESULTS [PLACE ...]
"""
import fcntl
import os
import re
import pty
import select
import signal
import subprocess
import sys
import time

LANXFER = sys.argv[1]
RESULTS = sys.argv[2]
ONLY = set(sys.argv[3:])
PROMPT = b"File Locked - Retry in 5 secs: (S)kip, (A)bort? "
MIB = 1 << 20
LOCKED_AT, LOCKED_LEN = 100000, 100   # in block 13: the prompt after 12 blocks
SECOND_STRETCH_LOCKED_AT = 300000     # in block 37: the prompt after 36 blocks
BEFORE_LOCK = 12 * 8192


class Place:
    def __init__(self, name, here, others, network=True, cifs=False, full=None, ns=None):
        self.name = name
        self.here = here          # where LANXFER reads and writes
        self.others = others      # {"kind of other": directory of the same files}
        self.network = network
        self.cifs = cifs
        self.full = full          # a 24 MiB file system's directory, reached the same way


PLACES = [
    Place("local", "/scratch/local", {"same": "/scratch/local"}, network=False, full="/srv/nfsfull/local"),
    Place("nfs3", "/mnt/n3", {"same": "/mnt/n3", "mount": "/mnt/n3b", "server": "/srv/nfs"},
          full="/mnt/n3full"),
    Place("nfs4", "/mnt/n4", {"same": "/mnt/n4", "mount": "/mnt/n4b", "client": "/mnt/x4",
                              "server": "/srv/nfs"}, full="/mnt/n4full"),
    Place("cifs", "/mnt/c", {"same": "/mnt/c", "session": "/mnt/c2", "server": "/srv/smb"},
          cifs=True, full="/mnt/cfull"),
    Place("samba-local", "/srv/smb", {"same": "/srv/smb", "smb-client": "/mnt/c"}, network=False),
]


# --- another holder: a process of its own that opens and locks on command

HOLDER = r"""
import fcntl, os, struct, sys
fd = None
for line in sys.stdin:
    word = line.split()
    try:
        if word[0] == "open":
            fd = os.open(word[1], {"r": os.O_RDONLY, "w": os.O_WRONLY, "rw": os.O_RDWR}[word[2]])
        elif word[0] == "flock":
            fcntl.flock(fd, (fcntl.LOCK_EX if word[1] == "ex" else fcntl.LOCK_SH) | fcntl.LOCK_NB)
        elif word[0] == "lock":
            kind = fcntl.F_WRLCK if word[1] == "ex" else fcntl.F_RDLCK
            fcntl.fcntl(fd, fcntl.F_SETLK, struct.pack("hhqqi", kind, 0, int(word[2]), int(word[3]), 0))
        elif word[0] == "unlock":
            fcntl.fcntl(fd, fcntl.F_SETLK, struct.pack("hhqqi", fcntl.F_UNLCK, 0, 0, 0, 0))
            fcntl.flock(fd, fcntl.LOCK_UN)
        elif word[0] == "close":
            os.close(fd)
        print("ok", flush=True)
    except OSError as error:
        print("refused", error.errno, flush=True)
"""


class Holder:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", HOLDER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def do(self, *words):
        self.process.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        if not ready:
            self.process.kill()
            raise Refused(" ".join(map(str, words)) + ": no answer in 20 s")
        return (self.process.stdout.readline().split() or ["gone"])[0]

    def end(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def held(path, *steps):
    """A holder that has opened PATH and taken STEPS: ("flock", "ex"), ("lock", "ex", 0, 0)."""
    holder = Holder()
    access = "rw" if any(s[0] == "flock" and s[1] == "ex" or s[0] == "lock" and s[1] == "ex"
                         for s in steps) else "r"
    assert holder.do("open", path, access) == "ok", path
    for step in steps:
        answer = holder.do(*step)
        if answer != "ok":
            holder.end()
            raise Refused(" ".join(map(str, step)) + " refused")
    return holder


class Refused(Exception):
    pass


# --- the real binary on a pseudo-terminal

class Run:
    def __init__(self, *words, cwd=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "dumb"
            if cwd:
                os.chdir(cwd)
            os.execv(LANXFER, [LANXFER, *words])
        self.output = b""
        self.status = None

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return None
        self.output += chunk
        return True

    def wait_for(self, text, timeout=20, count=1):
        end = time.monotonic() + timeout
        while self.output.count(text) < count:
            left = end - time.monotonic()
            if left <= 0 or self.read(left) is None:
                return False
        return True

    def key(self, key):
        os.write(self.fd, key)

    def finish(self, timeout=60):
        """Waits for the end of the run; a run still going at TIMEOUT is killed as hung."""
        end = time.monotonic() + timeout
        while self.status is None and time.monotonic() < end:
            if self.read(0.1) is None:
                time.sleep(0.01)  # the terminal has closed: the run is ending
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = "hung"
        while self.read(0) is True:
            pass
        os.close(self.fd)
        return self.status

    def text(self):
        return self.output.decode("utf-8", "replace")


def run(*words, timeout=20):
    r = Run(*words)
    r.finish(timeout)
    return r


# --- files

def pattern(size, seed=0):
    block = bytes((i * 7 + seed) % 251 for i in range(65536))
    return (block * (size // len(block) + 1))[:size]


def write(path, data, mode=0o644, mtime=None):
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    when = mtime if mtime is not None else 1_500_000_000_123_456_789
    os.utime(path, ns=(when, when))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return None


def fresh(path):
    """The name for a new file: nothing of an earlier case left there."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    return path


def same_time(a, b, slack_ns=0):
    return abs(os.stat(a).st_mtime_ns - os.stat(b).st_mtime_ns) <= slack_ns


def upper(path):
    return path.upper()


def message(r):
    """What the run said after its banner: the lines that follow the first empty one."""
    text = r.text().replace("\r", "")
    return text.split("\n\n", 1)[-1].strip()


# --- the cases: each returns what it saw, as a short text

def copies_beside(place, other):
    """Read beside a writer that locks bytes past the end, and one holding it open for writing."""
    src, dst = f"{place.here}/beside.src", fresh(f"{place.here}/beside.dst")
    write(src, pattern(MIB))
    peer = f"{place.others[other]}/beside.src"
    try:
        writer = held(peer, ("lock", "ex", 5 * MIB, 100))
    except Refused as refused:
        return str(refused)
    r = run(src, dst)
    writer.end()
    ok = r.status == 0 and read(dst) == pattern(MIB) and same_time(src, dst)
    return "copied" if ok else f"status {r.status}, {size(dst)} bytes"


def lock_prompt(place, other, answer, locked_at=LOCKED_AT):
    """A write lock on bytes 100000-100099 (or from LOCKED_AT): the prompt after 98,304 bytes (the
    locked block's start), then ANSWER."""
    src, dst = f"{place.here}/locked.src", fresh(f"{place.here}/locked.dst")
    write(src, pattern(MIB))
    try:
        holder = held(f"{place.others[other]}/locked.src", ("lock", "ex", locked_at, LOCKED_LEN))
    except Refused as refused:
        return str(refused)
    r = Run(src, dst)
    try:
        if not r.wait_for(PROMPT, 30):
            r.finish(30)
            return f"no prompt: status {r.status}, {size(dst)} bytes"
        copied_line = b"Copying" in r.output
        at = size(dst)
        seen = f"prompt after {at}" + ("" if copied_line else " before the copy line")
        # While it waits, others may still lock other bytes of the source.
        second = Holder()
        second.do("open", f"{place.others[other]}/locked.src", "rw")
        seen += ", others' lock " + second.do("lock", "ex", 500000, 100)
        second.end()
        if answer == "release":
            holder.do("unlock")
            status = r.finish(30)
            ok = status == 0 and read(dst) == pattern(MIB) and same_time(src, dst)
            seen += ", copied after release" if ok else f", after release: status {status}, {size(dst)} bytes"
        else:
            r.key(answer.encode())
            status = r.finish(30)
            seen += f", {answer}: status {status}" + (", no copy left" if size(dst) is None else
                                                       f", {size(dst)} bytes left")
        return seen
    finally:
        holder.end()
        if r.status is None:
            r.finish(5)


def exclusive_source(place, other, how):
    """A source that another holds exclusively (flock LOCK_EX, or a whole-file write lock)."""
    src, dst = f"{place.here}/excl.src", fresh(f"{place.here}/excl.dst")
    write(src, pattern(100000))
    step = ("flock", "ex") if how == "flock" else ("lock", "ex", 0, 0)
    try:
        holder = held(f"{place.others[other]}/excl.src", step)
    except Refused as refused:
        return str(refused)
    r = Run(src, dst)
    prompted = r.wait_for(PROMPT, 15)
    seen = ("prompt before the copy line" if b"Copying" not in r.output else f"prompt after {size(dst)}") \
        if prompted else "no prompt"
    holder.end()
    status = r.finish(30)
    ok = status == 0 and read(dst) == pattern(100000)
    return seen + (", copied" if ok else f", then status {status}")


def destination_held(place, other, how):
    """An existing destination that another holds or has open: refused and left as it was."""
    src, dst = f"{place.here}/held.src", f"{place.here}/held.dst"
    write(src, pattern(50000))
    old = b"the destination as it was\n"
    write(dst, old, mtime=1_400_000_000_000_000_000)
    steps = {"flock": [("flock", "ex")], "lock": [("lock", "ex", 0, 0)], "open": [],
             "open-w": []}[how]
    holder = Holder()
    holder.do("open", f"{place.others[other]}/held.dst", "w" if how == "open-w" else "rw" if steps else "r")
    for step in steps:
        if holder.do(*step) != "ok":
            holder.end()
            return " ".join(map(str, step)) + " refused"
    r = run(src, dst)
    holder.end()
    text = message(r)
    kept = read(dst) == old and os.stat(dst).st_mtime_ns == 1_400_000_000_000_000_000
    if text.startswith("Cannot Create"):
        said = "in use"
    elif text.startswith("Destination File Error"):
        said = "destination error"
    elif r.status == 0:
        said = "overwritten"
    else:
        said = text.replace("\n", " | ")[:60]
    return f"{said}, status {r.status}" + (", left as it was" if kept else ", changed")


def onto_own_source(place, other):
    """The source itself, reached by another path, as the destination."""
    src = f"{place.here}/self.bin"
    write(src, pattern(MIB))
    r = run(src, f"{place.others[other]}/self.bin")
    text = message(r)
    intact = read(src) == pattern(MIB)
    said = "in use" if "Currently in Use" in text else ("copied" if r.status == 0 else text[:50])
    return f"{said}, status {r.status}" + (", source intact" if intact else ", SOURCE DAMAGED")


def hold_seen(place, other):
    """While LANXFER writes a destination, others are refused a lock on it."""
    src, dst = f"{place.here}/hold.src", fresh(f"{place.here}/hold.dst")
    write(src, pattern(MIB))
    lock = held(src, ("lock", "ex", LOCKED_AT, LOCKED_LEN))
    r = Run(src, dst)
    try:
        if not r.wait_for(PROMPT, 30):
            return "no prompt"
        peer = f"{place.others[other]}/hold.dst"
        seen = []
        for step, access in ((("flock", "ex"), "rw"), (("lock", "ex", 0, 1), "rw"), (("lock", "sh", 0, 1), "r")):
            h = Holder()
            if h.do("open", peer, access) != "ok":
                seen.append(f"{step[0]} {step[1]}: open refused")
            else:
                seen.append(f"{step[0]} {step[1]} {h.do(*step)}")
            h.end()
        r.key(b"S")
        r.finish(20)
        return ", ".join(seen)
    finally:
        lock.end()
        if r.status is None:
            r.finish(5)


def dates(place, other):
    """The copy's date, seen through the same mount at once and through the other path."""
    src, dst = f"{place.here}/date.src", fresh(f"{place.here}/date.dst")
    write(src, pattern(30000), mtime=1_500_000_000_123_456_789)
    r = run(src, dst)
    if r.status != 0:
        return f"status {r.status}"
    want = os.stat(src).st_mtime_ns
    here = os.stat(dst).st_mtime_ns
    there = os.stat(f"{place.others[other]}/date.dst").st_mtime_ns
    precision = next(p for p in (1, 100, 10**9, None) if p is None or abs(there - want) < p)
    shown = "ns" if precision == 1 else "100 ns" if precision == 100 else "s" if precision else "wrong"
    return f"other path: to {shown}; same mount at once: " + ("right" if abs(here - want) < 10**6 else "the copy's own time")


def data_sent(place):
    """The file bytes this client has sent to the server of PLACE so far."""
    if place.cifs:
        # Every session's share of the one export (the suite's other session
        # writes nothing meanwhile).
        stats = open("/proc/fs/cifs/Stats").read().split("\\\\127.0.0.1\\smb\n")[1:]
        return sum(int(re.search(r"Bytes written: (\d+)", share).group(1)) for share in stats)
    stats = open("/proc/self/mountstats").read().split(f"mounted on {place.here} ")[1].split("device ")[0]
    write = re.search(r"^\s+WRITE: (\d+) (\d+) (\d+) (\d+)", stats, re.M)
    return int(write.group(4)) if write else 0


def kernel_copy(place, other):
    """A copy within one share: the server copies it, and its bytes do not cross the connection."""
    src, dst = f"{place.here}/kc.src", fresh(f"{place.here}/kc.dst")
    data = pattern(8 << 20, seed=7)
    write(src, data, mtime=1_500_000_000_123_456_789)
    os.system("sync")
    before = data_sent(place)
    r = run(src, dst)
    sent = data_sent(place) - before
    if r.status != 0 or read(dst) != data:
        return f"status {r.status}, copy {'whole' if read(dst) == data else 'wrong'}"
    return "copied, " + ("at most 64 KiB of it sent" if sent <= 64 * 1024 else f"{sent} bytes sent")


def modes(place, other):
    """New copies: the source's bits less the umask, owner's write bit set, no set-ID bits."""
    seen = []
    for mode in (0o640, 0o444, 0o4755):
        src, dst = f"{place.here}/mode.src", fresh(f"{place.here}/mode.dst")
        write(src, b"mode\n", mode=mode)
        r = run(src, dst)
        got = os.stat(dst).st_mode & 0o7777 if r.status == 0 else None
        want = (mode & 0o777 | 0o200) & ~0o022
        seen.append(f"{mode:o}->{got:o}" if got is not None else f"{mode:o}: status {r.status}")
        if got != want:
            seen[-1] += "!"
        os.chmod(src, 0o644)
    return " ".join(seen)


def full_disk(place, other):
    """A copy larger than the 24 MiB file system: met at the latest at close, not counted, not dated."""
    src, dst = f"{place.here}/big.src", fresh(f"{place.full}/big.dst")
    write(src, pattern(40 * MIB))
    r = run(src, dst, timeout=120)
    text = message(r)
    said = "write error" if "Error Writing Destination" in text else text.strip()[:50]
    dated = os.path.exists(dst) and same_time(src, dst)
    if os.path.exists(dst):
        os.unlink(dst)
    os.unlink(src)
    return f"{said}, status {r.status}" + (", dated like the source!" if dated else "")


def soft_mount_gone(place, other):
    """A soft-mounted server that goes away while a copy waits at a lock: an error, no hang."""
    src_server = "/mnt/x4/gone.src"
    write(src_server, pattern(8 * MIB))
    dst = fresh("/scratch/gone.dst")
    holder = held("/mnt/n4/gone.src", ("lock", "ex", LOCKED_AT, LOCKED_LEN))
    r = Run("/mnt/s4/gone.src", dst)
    if not r.wait_for(PROMPT, 30):
        holder.end()
        r.finish(5)
        return "no prompt"
    subprocess.run(["ip", "link", "set", "v1", "down"], check=True)
    holder.end()
    started = time.monotonic()
    status = r.finish(90)
    took = time.monotonic() - started
    said = "read error" if b"Error Reading Source" in r.output else r.text()[-80:]
    return f"{said}, status {status}; after {took:.0f} s"


# --- when the share fails: partitions, restarts, signals

# The mounts of each place from the second client, over the veth pair,
# that a partition cuts: {"hard" | "soft": mount point}.
OVER_VETH = {"nfs3": {"hard": "/mnt/h3", "soft": "/mnt/s3"},
             "nfs4": {"hard": "/mnt/x4", "soft": "/mnt/s4"},
             "cifs": {"hard": "/mnt/hc", "soft": "/mnt/sc"}}
SERVER_DIR = {"nfs3": "/srv/nfs", "nfs4": "/srv/nfs", "cifs": "/srv/smb"}


def partition(on):
    """Every packet on the veth pair dropped (both ends), or let through again."""
    for prefix, device in (([], "v1"), (["ip", "netns", "exec", "two"], "v2")):
        words = ["add", "dev", device, "root", "netem", "loss", "100%"] if on else ["del", "dev", device, "root"]
        subprocess.run(prefix + ["tc", "qdisc"] + words, check=True)


def on_server(place, path):
    """Where the server keeps a file of the share: its own view, not a client's cached one."""
    for mount in [place.here, *OVER_VETH[place.name].values()]:
        if path.startswith(mount + "/"):
            return SERVER_DIR[place.name] + path[len(mount):]
    return path


def outcome(r, src, dst, data, place=None):
    """What a copy that met a failure left: copied whole and dated, or an error and no date,
    as the server has the files."""
    if place is not None:
        src, dst = on_server(place, src), on_server(place, dst)
    whole = read(dst) == data
    dated = os.path.exists(dst) and same_time(src, dst, slack_ns=100)  # CIFS keeps 100 ns
    said = ("write error" if b"Error Writing Destination" in r.output else
            "read error" if b"Error Reading Source" in r.output else "no error")
    if r.status == 0 and whole and dated and said == "no error":
        return "copied"
    if r.status == 1 and not dated and said != "no error":
        return f"{said}, status 1, undated"
    return f"UNSOUND: {said}, status {r.status}, {'whole' if whole else size(dst)}" + (", dated" if dated else "")


def partition_mid_copy(place, kind, direction):
    """A partition of 3 s while a copy goes onto or off the mount."""
    mount = OVER_VETH[place.name][kind]
    data = pattern(32 * MIB, seed=5)
    if direction == "onto":
        src, dst = "/scratch/part.src", fresh(f"{mount}/part.dst")
        write(src, data)
    else:
        # Written on the server, so that the client has nothing of it cached.
        write(f"{SERVER_DIR[place.name]}/part.src", data)
        src, dst = f"{mount}/part.src", fresh("/scratch/part.dst")
    r = Run(src, dst)
    if not r.wait_for(b"Copying", 30):
        r.finish(30)
        return f"no copy line: status {r.status}"
    partition(True)
    try:
        ended_before = os.waitpid(r.pid, os.WNOHANG)[0] != 0
        time.sleep(3)
    finally:
        partition(False)
    if ended_before:
        return "the copy ended before the partition"
    r.finish(80)
    return outcome(r, src, dst, data, place)


def restart_server(place):
    if place.cifs:
        subprocess.run("pkill -KILL -x smbd; sleep 0.5; /run/samba/start", shell=True, check=True)
    else:
        subprocess.run("rpc.nfsd 0 && sleep 0.5 && rpc.nfsd --grace-time 10 --lease-time 10 -V 3 -V 4.2 8",
                       shell=True, check=True)


def smb_reconnects():
    text = open("/proc/fs/cifs/Stats").read()
    found = re.search(r"(\d+) session (\d+) share reconnects", text)
    return int(found.group(1)) + int(found.group(2))


def restart_at_prompt(place, other):
    """The server restarts while a copy onto the share waits at a lock prompt, its destination held."""
    src, dst = "/scratch/restart.src", fresh(f"{place.here}/restart.dst")
    data = pattern(MIB, seed=9)
    write(src, data)
    holder = held(src, ("lock", "ex", LOCKED_AT, LOCKED_LEN))
    r = Run(src, dst)
    try:
        if not r.wait_for(PROMPT, 30):
            return "no prompt"
        before = smb_reconnects() if place.cifs else 0
        restart_server(place)
        # Until the client has connected again and the server's grace (NFS)
        # is over: then others could have the file, unless the hold is back.
        if place.cifs:
            for _ in range(300):
                if smb_reconnects() != before:
                    break
                time.sleep(0.1)
            time.sleep(3)
        else:
            time.sleep(12)
        probe = Holder()
        probe.do("open", f"{place.others[other]}/restart.dst", "rw")
        locked = probe.do("lock", "ex", 0, 1)
        probe.end()
        holder.do("unlock")
        r.finish(60)
        return outcome(r, src, dst, data, place) + f"; others' lock after the restart: {locked}"
    finally:
        holder.end()
        if r.status is None:
            r.finish(5)


def ending_after_signal(r, limit):
    """Seconds until the run ended, and until it had left its calls (it ended, or its exit began);
    None for what did not come within `limit`."""
    signalled = time.monotonic()
    took = left = None
    while took is None and time.monotonic() - signalled < limit:
        took = ending_time(r, 0.1)
        if left is None and (took is not None or exiting(r.pid)):
            left = time.monotonic() - signalled
    return took, left


def told_ending(took, left):
    if took is not None and took <= 3:
        return "ended within 3 s"
    if left is not None and left <= 3:
        # Done with its own part; the kernel gives back its locks on the
        # share at the exit, and waits for the server to take them.
        return "left its calls within 3 s, its exit held by the kernel"
    said = "not ended in 15 s" if took is None else f"ended after {took:.0f} s"
    return said + (f", its calls left after {left:.0f} s" if left is not None and took is None else "")


def ending_time(r, limit):
    """Seconds until the run ended, its status then in r.status; None while it still runs."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        r.read(0.05)
        done, status = os.waitpid(r.pid, os.WNOHANG)
        if done:
            r.status = os.waitstatus_to_exitcode(status)
            return time.monotonic() - started
    return None


def dd_ending_time(dd, limit):
    started = time.monotonic()
    while time.monotonic() - started < limit:
        if dd.poll() is not None:
            return time.monotonic() - started
        time.sleep(0.05)
    return None


def sigterm_in_partition(place, kind):
    """SIGTERM while a copy onto the mount is cut off: it ends as soon as a plain dd would."""
    mount = OVER_VETH[place.name][kind]
    src, dst = "/scratch/term.src", fresh(f"{mount}/term.dst")
    write(src, pattern(32 * MIB, seed=11))
    r = Run(src, dst)
    if not r.wait_for(b"Copying", 30):
        r.finish(30)
        return f"no copy line: status {r.status}"
    dd = subprocess.Popen(["dd", "if=/dev/zero", f"of={fresh(mount + '/term.dd')}", "bs=64k", "count=2048"],
                          stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    partition(True)
    try:
        time.sleep(1)
        if r.read(0) is None or os.waitpid(r.pid, os.WNOHANG)[0] != 0 or dd.poll() is not None:
            return "the copy or dd ended before the signal"
        os.kill(r.pid, signal.SIGTERM)
        dd.send_signal(signal.SIGTERM)
        took, left = ending_after_signal(r, 15)
        dd_took = dd_ending_time(dd, 1 if took is None else max(1, 15 - took))
    finally:
        partition(False)
    dd.wait()
    r.finish(60)
    control = "dd: " + ("not ended in 15 s" if dd_took is None else f"within 3 s" if dd_took <= 3 else f"{dd_took:.0f} s")
    return f"{told_ending(took, left)} ({control})"


# A process that tests locks as the copy does and catches no signal. It
# holds no lock of its own: one held (as the copy's deny-none read lock on
# NFS is) is given back at the exit, which then waits for the server too.
TESTER = r"""
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
print("open", flush=True)
while True:
    fcntl.fcntl(fd, fcntl.F_OFD_GETLK, struct.pack("hhqqi", fcntl.F_RDLCK, 0, 0, 0, 0))
"""


def in_lock_test(pid):
    """Whether the process is in fcntl (system call 72), as a lock test to the server waits there."""
    try:
        return open(f"/proc/{pid}/syscall").read().split()[0] == "72"
    except (OSError, IndexError):
        return False


def exiting(pid):
    """Whether the process has begun to exit: its first thread is gone or exiting (PF_EXITING),
    and what is left is the kernel's to end."""
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return fields[0] in ("Z", "X") or int(fields[6]) & 0x4 != 0
    except (OSError, IndexError, ValueError):
        return False


def sigterm_at_lock_test(place, kind):
    """SIGTERM while the copy waits at a lock prompt and its lock test is cut off on its way to the
    server: it ends as soon as a process that asks the same and catches no signal."""
    mount = OVER_VETH[place.name][kind]
    write(f"{SERVER_DIR[place.name]}/asked.src", pattern(MIB))
    holder = held(f"{place.here}/asked.src", ("lock", "ex", LOCKED_AT, LOCKED_LEN))
    r = Run(f"{mount}/asked.src", fresh("/scratch/asked.dst"))
    tester = subprocess.Popen([sys.executable, "-c", TESTER, f"{mount}/asked.src"], stdout=subprocess.PIPE)
    try:
        if not r.wait_for(PROMPT, 30) or tester.stdout.readline() != b"open\n":
            return "no prompt"
        partition(True)
        try:
            waited = time.monotonic()
            while not (in_lock_test(r.pid) and in_lock_test(tester.pid)) and time.monotonic() - waited < 10:
                time.sleep(0.05)
            if not in_lock_test(r.pid):
                return "the copy did not wait in a lock test"
            time.sleep(0.5)  # well inside the call
            os.kill(r.pid, signal.SIGTERM)
            tester.send_signal(signal.SIGTERM)
            took, left = ending_after_signal(r, 15)
            tester_took = dd_ending_time(tester, 1 if took is None else max(1, 15 - took))
        finally:
            partition(False)
        control = "not ended in 15 s" if tester_took is None else "within 3 s" if tester_took <= 3 else \
            f"{tester_took:.0f} s"
        return f"{told_ending(took, left)} (a plain lock test: {control})"
    finally:
        tester.kill()
        tester.wait()
        holder.end()
        r.finish(60)


def lock_test_unanswered(place, other):
    """A source locked at 8-9 MiB by another client, whose bytes this client keeps cached with their
    attributes (actimeo=60, a longer stretch of what actimeo=1 gives after its recovery from a
    partition); a partition while the copy waits at the prompt; the holder then updates the locked
    bytes and releases them. A lock test asks the server but does not make the client read again:
    the copy must have the update, or fail."""
    data = pattern(16 * MIB, seed=13)
    write("/srv/nfs/unanswered.src", data)
    src, dst = "/mnt/a4/unanswered.src", fresh("/scratch/unanswered.dst")
    holder = held("/mnt/n4/unanswered.src", ("lock", "ex", 8 * MIB, MIB))
    read(src)  # every byte and the attributes in the second client's cache
    r = Run(src, dst)
    try:
        if not r.wait_for(PROMPT, 30):
            return "no prompt"
        partition(True)
        try:
            # The next retry, 5 s after the prompt, asks the server in vain.
            ending_time(r, 6)
        finally:
            partition(False)
        # The holder's update under its lock, and then its release.
        changed = pattern(MIB, seed=14)
        with open("/mnt/n4/unanswered.src", "r+b") as f:
            f.seek(8 * MIB)
            f.write(changed)
        holder.do("unlock")
        final = data[:8 * MIB] + changed + data[9 * MIB:]
        r.finish(60)
        got = read(dst)
        if r.status == 0 and got == final:
            return "copied as the source ended"  # dated as it was opened: older than its update
        if got is not None and len(got) == len(final) and got != final and b"Error" not in r.output:
            return f"status {r.status}, the locked bytes as they were before their update: WRONG COPY"
        return outcome(r, src, dst, final)
    finally:
        holder.end()
        if r.status is None:
            r.finish(5)


# --- what each place is expected to give

# What a holder on the server's own directory, or a process beside Samba,
# is seen to do by the clients: the limits that no client can pass.
COPIED_AFTER = "copied after release"
PROMPT_AT_BLOCK = "prompt after 98304, others' lock ok"
IN_USE = "in use, status 1, left as it was"
OVERWRITTEN = "overwritten, status 0, changed"


def expect(place, case, other):
    """What the case must see on PLACE with the other holder at OTHER; None: measured only."""
    net, cifs = place.network, place.cifs
    server = other == "server" and net
    if other == "smb-client" and case != "copies beside a writer" and not case.startswith("exclusive"):
        # An SMB client under a lease keeps its locks and opens to itself:
        # what reaches the server's own processes is measured, not promised.
        return None
    if case == "copies beside a writer":
        return "copied"
    if case.startswith("prompt"):
        answer = case.split()[-1]
        if server and cifs:
            return "no prompt: status 0, 1048576 bytes"  # the server's own locks are not seen
        if answer == "release":
            if "second stretch" in case:
                return f"prompt after 294912, others' lock ok, {COPIED_AFTER}"
            return f"{PROMPT_AT_BLOCK}, {COPIED_AFTER}"
        return f"{PROMPT_AT_BLOCK}, {answer}: status 1, no copy left"
    if case.startswith("exclusive source"):
        how = case.split()[-1]
        if other == "smb-client" or server and (cifs or how == "flock"):
            return "no prompt, copied"  # not seen there
        if not net and how == "lock" or cifs:
            return "prompt after 0, copied"  # met at the first block
        return "prompt before the copy line, copied"
    if case.startswith("destination held"):
        how = case.split()[-1]
        if server and (cifs or how != "lock"):
            return OVERWRITTEN  # the server's own holders are not seen
        if how.startswith("open") and net:
            return OVERWRITTEN  # opens without locks are not seen by a client
        if how == "flock" and not net:
            return "destination error, status 1, left as it was"  # not even seen to exist
        return IN_USE
    if case == "onto its own source":
        return "in use, status 1, source intact"
    if case == "copy within the share":
        return "copied, at most 64 KiB of it sent"
    if case.startswith("partition"):
        if other == "hard client":
            return "copied"  # a hard mount waits for the server to come back
        return "copied | read error, status 1, undated | write error, status 1, undated"
    if case.startswith("server restart"):
        if cifs:
            # The client connects again and reopens the file; the server has
            # forgotten the hold, and nothing shows that no one had it since.
            return "write error, status 1, undated…"
        # NFS takes its locks back in the server's grace: the hold lasted.
        return "copied; others' lock after the restart: refused | write error, status 1, undated…"
    if case.startswith("SIGTERM"):
        return "ended within 3 s…"
    if case.startswith("update under the lock"):
        return "copied as the source ended | read error, status 1, undated"
    if case == "hold seen":
        # LANXFER's flock is an SMB lock on CIFS; Samba's clients do not see it.
        if server:
            return None
        # Every other lock meets the hold: the range lock beside the flock,
        # or on NFSv3, where the destination is held by its exclusive flock
        # alone, that flock, a whole-file lock of the server's. A second
        # mount of one NFSv4 client keeps its read lock apart under the
        # client's delegation.
        if place.name == "nfs4" and other == "mount":
            return "flock ex refused, lock ex refused…"
        return "flock ex refused, lock ex refused, lock sh refused"
    return None


# Faults the suite has found and that are not mended yet: their rows are
# run and shown, and do not fail the run. Each says why it fails.
KNOWN = {
    ("nfs4", "exclusive source lock", "mount"):
        "a second mount of one NFSv4 client: its delegation keeps the locks local",
    ("nfs4", "destination held lock", "mount"): "as above",
    ("cifs", "SIGTERM during a partition", "soft client"):
        "the SMB client waits out a partition in most of its calls, whatever the signal (dd too, in some runs)",
}


def case_list(place):
    rows = []
    others = [o for o in place.others if o != "same"]
    farthest = "client" if "client" in place.others else (others or ["same"])[0]
    for other in ["same"] + others:
        rows.append(("copies beside a writer", other, lambda p, o: copies_beside(p, o)))
        rows.append(("prompt at the locked block, release", other, lambda p, o: lock_prompt(p, o, "release")))
        rows.append(("exclusive source flock", other, lambda p, o: exclusive_source(p, o, "flock")))
        rows.append(("exclusive source lock", other, lambda p, o: exclusive_source(p, o, "lock")))
        for how in ("flock", "lock", "open", "open-w"):
            rows.append((f"destination held {how}", other, lambda p, o, h=how: destination_held(p, o, h)))
        rows.append(("hold seen", other, hold_seen))
    rows.append(("prompt at the locked block, S", farthest, lambda p, o: lock_prompt(p, o, "S")))
    rows.append(("prompt at the locked block, A", farthest, lambda p, o: lock_prompt(p, o, "A")))
    # In the second 256 KiB stretch, which NFSv3's test of the first one covers too.
    rows.append(("prompt at a locked block of the second stretch, release", farthest,
                 lambda p, o: lock_prompt(p, o, "release", SECOND_STRETCH_LOCKED_AT)))
    for other in ["same"] + others:
        if other not in ("server", "smb-client"):
            rows.append(("onto its own source", other, onto_own_source))
    rows.append(("dates", others[-1] if others else "same", dates))
    rows.append(("modes", "same", modes))
    if place.name in ("nfs4", "cifs"):
        rows.append(("copy within the share", "same", kernel_copy))
    if place.full:
        rows.append(("full disk at close", "same", full_disk))
    if place.name in OVER_VETH:
        for kind in ("hard", "soft"):
            for direction in ("onto", "off"):
                rows.append((f"partition of 3 s mid-copy {direction} the share", f"{kind} client",
                             lambda p, o, k=kind, d=direction: partition_mid_copy(p, k, d)))
        prober = {"nfs3": "mount", "nfs4": "client", "cifs": "session"}[place.name]
        rows.append(("server restart at a lock prompt, destination held", prober, restart_at_prompt))
        # Where a lock test waits for the server while the network is cut:
        # NFSv4 from the second client (its NFSv3 mounts have no NLM of their
        # own). SMB's client waits out a partition in any call.
        if place.name == "nfs4":
            rows.append(("SIGTERM during a partition, in a lock test", "hard client",
                         lambda p, o: sigterm_at_lock_test(p, "hard")))
        if place.cifs:
            rows.append(("SIGTERM during a partition", "soft client", lambda p, o: sigterm_in_partition(p, "soft")))
    if place.name == "nfs4":
        rows.append(("update under the lock after a partition, source cached", "soft client", lock_test_unanswered))
    return rows


def clean(text):
    """One cell of a row: no tabs, no line ends, no terminal's carriage returns."""
    return " ".join(text.replace("\r", "").split())


class CaseTimeout(Exception):
    pass


def on_alarm(signum, frame):
    raise CaseTimeout("the case took over 90 s")


def main():
    signal.signal(signal.SIGALRM, on_alarm)
    os.umask(0o022)
    os.makedirs("/scratch/local", exist_ok=True)
    os.makedirs("/srv/nfsfull/local", exist_ok=True)
    with open(RESULTS, "a") as out:
        for place in PLACES:
            if ONLY and place.name not in ONLY:
                continue
            rows = case_list(place)
            for case, other, function in rows:
                started = time.monotonic()
                signal.alarm(90)
                try:
                    seen = function(place, other)
                except Exception as error:  # a case that broke is a failure, not the end of the run
                    seen = f"broke: {type(error).__name__}: {error}"
                signal.alarm(0)
                wanted = expect(place, case, other)
                if wanted is None:
                    verdict = "measured"
                else:
                    # Outcomes that are each sound, " | " between them.
                    verdict = "pass" if any(seen.startswith(w[:-1]) if w.endswith("…") else seen == w
                                            for w in wanted.split(" | ")) else "fail"
                if verdict == "fail" and (place.name, case, other) in KNOWN:
                    verdict = "known: " + KNOWN[(place.name, case, other)]
                elif verdict == "fail" and seen.startswith("left its calls within 3 s"):
                    verdict = "known: the exit gives back the copy's locks on the share (its source's deny-none " \
                              "read lock on NFS, its destination's hold), and the kernel waits for the server " \
                              "to take them, as for any process that holds a lock there"
                elif verdict == "fail" and seen.endswith(": not ended in 15 s)"):
                    verdict = "known: a process that catches no signal does not end there either: a limit of the client"
                line = "\t".join([place.name, case, other, wanted or "-", clean(seen), verdict,
                                  f"{time.monotonic() - started:.1f}"])
                print(line, flush=True)
                out.write(line + "\n")
                out.flush()
        # The soft mount's server goes away for good: that row comes last.
        if not ONLY or "nfs4" in ONLY:
            place = next(p for p in PLACES if p.name == "nfs4")
            seen = soft_mount_gone(place, "client")
            wanted = "read error, status 1;"
            line = "\t".join([place.name, "soft-mounted server gone", "client", wanted + "…", clean(seen),
                              "pass" if seen.startswith(wanted) else "fail", "-"])
            print(line, flush=True)
            out.write(line + "\n")


if __name__ == "__main__":
    main()
