#!/usr/bin/env python3
"""LANXFER beside cp -p on NFSv3, NFSv4.2 and SMB 3.1.1 shares mounted by a second client over a veth
pair whose both ends netem delays: each case's time against cp -p's and the round trips a file each
makes on the wire. Prints the whole of bench/results-netfs.md.

    netfs.py LANXFER [--rounds N] [--delays MS,MS] [--files N] [--mib N]

The mounts (made by bench/netfs-guest) are /mnt/l3, /mnt/l4 and /mnt/lc; their files are prepared and
checked through the servers' own directories, so that nothing but the timed runs crosses the link."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import time

MIB = 1 << 20
NET_TWO = "/scratch/two.net"  # the second client's network namespace
# (name, mount, the server's directory behind it, a directory of the bench's own in both)
MOUNTS = [("NFSv3", "/mnt/l3", "/srv/nfs", "lat-n3"),
          ("NFSv4.2", "/mnt/l4", "/srv/nfs", "lat-n4"),
          ("SMB 3.1.1", "/mnt/lc", "/srv/smb", "lat-c")]
LOCAL = "/scratch/lat"
CASES = [("new", "files to the share, new"), ("over", "files to the share, over earlier copies"),
         ("off", "files off the share"), ("big", "MiB off the share")]
TRACED = 20       # files of the runs under strace
# Calls that wait for something else than the network: the output thread's, and the start's.
WAITS = {"futex", "clock_nanosleep", "nanosleep", "poll", "ppoll", "select", "pselect6", "wait4", "sched_yield",
         "execve", "epoll_wait", "rt_sigtimedwait", "exit_group"}
# The most each case may take of cp -p's time.
TARGETS = {"new": 1.0, "over": 1.0, "off": 1.0, "big": 1.1}


def nfs_ops(mount):
    """Calls of each NFS operation the mount has sent, from /proc/self/mountstats."""
    counts, current = {}, False
    for line in open("/proc/self/mountstats"):
        if line.startswith("device "):
            current = line.split()[4] == mount
        elif current and re.match(r"\s+[A-Z_0-9]+:\s+\d", line):
            name, rest = line.strip().split(":", 1)
            counts[name] = int(rest.split()[0])
    return counts


def cifs_ops(server):
    """Requests of each SMB command sent to the share of server, from /proc/fs/cifs/Stats (summed over
    its tree connections: the bench's own mount is the only one left to that server)."""
    counts, current = {}, False
    for line in open("/proc/fs/cifs/Stats"):
        line = line.strip()
        if re.match(r"\d+\) ", line):
            current = line.split()[1].startswith(f"\\\\{server}\\")
        elif current:
            for name, n in re.findall(r"(\w+): (\d+)(?: total| sent)", line):
                if name != "files":  # "Open files: N total": those open now, not requests
                    counts[name] = counts.get(name, 0) + int(n)
    return counts


# Requests on the wire: a filter on the server's end of the pair counts the client's TCP segments
# that end a message (PSH set) to each service's port. Requests that the client sends in one flight
# count once, as they cost one round trip.
WIRE_PORTS = {}   # filter priority -> service


def count_requests():
    """Sets up the filters, once: NFS, NFSv3's lock manager (NLM), rpcbind and SMB."""
    info = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True).stdout
    nlm = {int(f[3]) for f in (line.split() for line in info.splitlines())
           if len(f) >= 5 and f[4] == "nlockmgr" and f[2] == "tcp"}
    subprocess.run(["tc", "qdisc", "add", "dev", "v1", "ingress"], check=True)
    services = [("NFS", 2049), ("rpcbind", 111), ("SMB", 445)] + [("NLM", port) for port in sorted(nlm)]
    for prio, (name, port) in enumerate(services, 1):
        # The TCP flags are byte 13 of a TCP header that follows an IP header of 20 bytes.
        subprocess.run(["tc", "filter", "add", "dev", "v1", "parent", "ffff:", "protocol", "ip", "prio", str(prio),
                        "u32", "match", "ip", "protocol", "6", "0xff", "match", "ip", "dport", str(port), "0xffff",
                        "match", "u8", "0x08", "0x08", "at", "33", "action", "pass"], check=True)
        WIRE_PORTS[prio] = name


def wire():
    counts = {}
    for prio, name in WIRE_PORTS.items():
        out = subprocess.run(["tc", "-s", "filter", "show", "dev", "v1", "parent", "ffff:", "prio", str(prio)],
                             capture_output=True, text=True, check=True).stdout
        sent = re.findall(r"Sent \d+ bytes (\d+) pkt", out)
        counts[name] = counts.get(name, 0) + (int(sent[0]) if sent else 0)
    return counts


def ops(mount):
    """The requests of each operation (the mount's own counts, and NFSv3's NLM calls from the wire), and
    under "wire" the client's requests on the wire to every service."""
    counts = cifs_ops("10.77.0.1") if mount == "/mnt/lc" else nfs_ops(mount)
    w = wire()
    if mount == "/mnt/l3":
        counts["NLM"] = w["NLM"]
    # NFS: one call, one round trip (its segments on the wire are no measure: a WRITE's data goes
    # apart from its header); SMB: the messages on the wire, a compound's parts together.
    counts["trips"] = w["SMB"] if mount == "/mnt/lc" else sum(counts.values())
    counts.update({f"wire {k}": v for k, v in w.items()})
    return counts


def delta(after, before):
    return {k: after[k] - before.get(k, 0) for k in after if after[k] != before.get(k, 0)}


def drop_caches():
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def set_delay(ms):
    """Half of ms on each end of the pair: a request waits once each way."""
    for prefix, dev in (([], "v1"), (["nsenter", f"--net={NET_TWO}"], "v2")):
        subprocess.run(prefix + ["tc", "qdisc", "replace", "dev", dev, "root", "netem", "delay",
                                 f"{ms / 2}ms", "limit", "100000"], check=True)


def ping():
    """The median round trip from the second client to the server, in ms."""
    out = subprocess.run(["nsenter", f"--net={NET_TWO}", "busybox", "ping", "-c", "21", "-i", "0.2",
                          "10.77.0.1"], capture_output=True, text=True).stdout
    times = [float(t) for t in re.findall(r"time=([\d.]+) ms", out)]
    return statistics.median(times) if times else float("nan")


def clear_dir(path):
    """Empties path, keeping the directory itself: a client holds its handle."""
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        p = os.path.join(path, name)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)


def write_file(path, data, mtime_ns):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def stale_copies(source, destination):
    """Older copies of source's files in destination, of the same size: another first byte and a
    day older, so that every command must write every file to leave true copies."""
    clear_dir(destination)
    for name in os.listdir(source):
        data = bytearray(open(os.path.join(source, name), "rb").read())
        data[0] ^= 0xFF
        old = os.stat(os.path.join(source, name)).st_mtime_ns - 86400 * 10**9
        write_file(os.path.join(destination, name), bytes(data), old)


def same_copy(a, b):
    """The source's bytes and modification time (to the 100 ns that SMB keeps)."""
    sa, sb = os.stat(a), os.stat(b)
    return abs(sa.st_mtime_ns - sb.st_mtime_ns) < 100 and open(a, "rb").read() == open(b, "rb").read()


class Mount:
    def __init__(self, name, mount, server, sub, files):
        self.name, self.mount = name, mount
        self.share, self.behind = f"{mount}/{sub}", f"{server}/{sub}"   # the same files, both ways
        self.files = files

        self.runs = 0

    def case(self, key, small="small"):
        """(source, destination as the commands name them, destination seen from the checks,
        how to set the destination up, the source seen from the checks). Each run writes into a
        directory the client has never seen: what the last run left, and then took away through the
        server, is in none of its caches (an SMB client keeps the names it saw for its attribute time)."""
        m = self
        m.runs += 1
        if key in ("new", "over"):
            for old in os.listdir(m.behind):
                if old.startswith("to-"):
                    shutil.rmtree(f"{m.behind}/{old}")
            src, dst, seen = f"{LOCAL}/{small}", f"{m.share}/to-{m.runs}", f"{m.behind}/to-{m.runs}"
            prepare = (lambda: clear_dir(seen)) if key == "new" else (lambda: stale_copies(src, seen))
            return src, dst, seen, prepare, src
        if key == "off":
            dst = f"{LOCAL}/off"
            return f"{m.share}/{small}", dst, dst, lambda: clear_dir(dst), f"{m.behind}/{small}"
        dst = f"{LOCAL}/off-big"
        return f"{m.share}/big.bin", dst, dst, lambda: clear_dir(dst), f"{m.behind}/big.bin"


def command(tool, lanxfer, key, src, dst):
    if key == "big":
        return [lanxfer, src, f"{dst}/big.bin"] if tool == "lanxfer" else ["cp", "-p", src, f"{dst}/big.bin"]
    return [lanxfer, src, dst] if tool == "lanxfer" else ["cp", "-p", "-R", f"{src}/.", dst]


def checked(key, src_seen, dst_seen):
    if key == "big":
        return same_copy(src_seen, f"{dst_seen}/big.bin")
    names = sorted(os.listdir(src_seen))
    return sorted(os.listdir(dst_seen)) == names and all(
        same_copy(f"{src_seen}/{n}", f"{dst_seen}/{n}") for n in names)


def run_once(m, tool, lanxfer, key, small="small", trace=None):
    src, dst, seen, prepare, src_seen = m.case(key, small)
    prepare()
    os.sync()
    drop_caches()
    before = ops(m.mount)
    with open("/scratch/lat-output", "w+b") as output:   # a regular file: read only when the run fails
        started = time.monotonic()
        argv = command(tool, lanxfer, key, src, dst)
        if trace:
            argv = ["strace", "-f", "-T", "-qq", "-o", trace] + argv
        r = subprocess.run(argv, stdin=subprocess.DEVNULL,
                           stdout=output, stderr=subprocess.STDOUT)
        took = time.monotonic() - started
        output.seek(0)
        said = output.read().decode(errors="replace")
    calls = delta(ops(m.mount), before)
    os.sync()
    if r.returncode != 0 or not checked(key, src_seen, seen):
        raise SystemExit(f"{tool} on {m.name}, case {key}: exit {r.returncode}, "
                         f"{'copied right' if checked(key, src_seen, seen) else 'copy wrong'}; {said[-600:]}")
    return took, calls


def trace_trips(path, rtt):
    """Round trips of each kind of call in an strace -f -T log: its time over the round trip, to the
    nearest whole one, summed. A call is named with the flags that set what it asks (an open's, a
    lock's command)."""
    trips, pending = {}, {}
    for line in open(path):
        m = re.match(r"(\d+) +(.*)", line)
        if not m:
            continue
        pid, text = m.groups()
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[: -len("<unfinished ...>")]
            continue
        r = re.match(r"<\.\.\. (\w+) resumed>(.*)", text)
        if r:
            text = pending.pop(pid, r.group(1) + "(") + r.group(2)
        c = re.match(r"(\w+)\((.*)\) += (-?\w+)(?: [A-Z]\w+ \(.*\))? <([\d.]+)>$", text)
        if not c or c.group(1) in WAITS:
            continue
        name, args, result, took = c.group(1), c.group(2), c.group(3), float(c.group(4))
        n = round(took * 1000 / rtt)
        if n == 0:
            continue
        words = [w.strip() for w in re.split(r", (?![^{]*})", args)]
        if name in ("openat", "open"):
            flags = words[2] if name == "openat" and len(words) > 2 else words[-1]
            flags = "|".join(f for f in flags.split("|") if f not in ("O_CLOEXEC", "O_LARGEFILE", "O_NOCTTY",
                                                                        "O_NONBLOCK", "O_NOFOLLOW"))
            name = f"open {flags}" + (" (fails)" if result.startswith("-") else "")
        elif name == "fcntl":
            name = f"fcntl {words[1]}"
        elif name == "flock":
            name = f"flock {words[1]}"
        elif result.startswith("-"):
            name += " (fails)"
        trips[name] = trips.get(name, 0) + n
    return trips


def dates_through_one_mount():
    """What a stat through the same CIFS mount shows of a copy's date right after its close, and 1.5 s
    later, for the ways a program may open, write and date it: the date set, or the copy's own time
    from the client's attribute cache."""
    data = b"x" * MIB
    when = 1500000000123456700
    rows = []
    for name, excl, fstat_open, fsync, again in (
            ("O_TRUNC", False, False, False, False), ("O_EXCL", True, False, False, False),
            ("O_TRUNC, fstat at the open", False, True, False, False),
            ("O_EXCL, fstat at the open", True, True, False, False),
            ("... and fsync before dating", True, True, True, False),
            ("... and dated a second time, after an fstat", True, True, False, True)):
        path = f"/mnt/c/dates-{len(rows)}"
        fd = os.open(path, os.O_RDWR | os.O_CREAT | (os.O_EXCL if excl else os.O_TRUNC), 0o644)
        if fstat_open:
            os.fstat(fd)
        os.pwrite(fd, data, 0)
        if fsync:
            os.fsync(fd)
        os.utime(fd, ns=(time.time_ns(), when))
        if again:
            os.fstat(fd)
            os.utime(fd, ns=(time.time_ns(), when))
        os.close(fd)
        seen = [os.stat(path).st_mtime_ns == when]
        time.sleep(1.5)
        seen.append(os.stat(path).st_mtime_ns == when)
        os.unlink(path)
        rows.append((name, *("right" if ok else "the copy's own time" for ok in seen)))
    return rows


def median_range(values, fmt="{:.2f}"):
    values = sorted(values)
    med = statistics.median(values)
    text = fmt.format(med)
    if len(values) > 1:
        text += f" ({fmt.format(values[0])}–{fmt.format(values[-1])})"
    return med, text


def main():
    p = argparse.ArgumentParser()
    p.add_argument("lanxfer")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--delays", default="1,10", help="round trips added by netem, ms")
    p.add_argument("--files", type=int, default=200)
    p.add_argument("--mib", type=int, default=32)
    p.add_argument("--raw", type=argparse.FileType("w"), help="each run's time and counts, a line each")
    a = p.parse_args()
    began = time.monotonic()
    delays = [float(d) for d in a.delays.split(",")]
    mounts = [Mount(*row, files=a.files) for row in MOUNTS]

    # The sources: local small files dated a day back, and on each share (through its server's
    # directory) the same small files and one big file.
    shutil.rmtree(LOCAL, ignore_errors=True)
    os.makedirs(f"{LOCAL}/small")
    os.makedirs(f"{LOCAL}/few")
    past = time.time_ns() - 86400 * 10**9
    for i in range(a.files):
        write_file(f"{LOCAL}/small/f{i:03}.dat", os.urandom(4096), past + i * 1000)
    for i in range(TRACED):
        shutil.copy2(f"{LOCAL}/small/f{i:03}.dat", f"{LOCAL}/few")
    big = os.urandom(a.mib * MIB)
    for m in mounts:
        shutil.rmtree(m.behind, ignore_errors=True)
        os.makedirs(m.behind)
        for small in ("small", "few"):
            shutil.copytree(f"{LOCAL}/{small}", f"{m.behind}/{small}", copy_function=shutil.copy2)
        write_file(f"{m.behind}/big.bin", big, past)
    del big

    results = {}   # (delay, mount name, case) -> {"ratio": [...], "lanxfer": [calls...], "cp": [...]}
    pings = {}
    count_requests()
    for d in delays:
        set_delay(d)
        pings[d] = ping()
        for m in mounts:
            for r in range(a.rounds):
                for key, _ in CASES:
                    cell = results.setdefault((d, m.name, key), {"ratio": [], "lanxfer": [], "cp": []})
                    times = {}
                    # Alternated round by round, so that neither command always runs after the other.
                    for tool in (("cp", "lanxfer") if r % 2 == 0 else ("lanxfer", "cp")):
                        times[tool], calls = run_once(m, tool, a.lanxfer, key)
                        if a.raw:
                            print(d, m.name, key, r, tool, f"{times[tool]:.3f}",
                                  " ".join(f"{k}={v}" for k, v in sorted(calls.items())), sep="\t", file=a.raw,
                                  flush=True)
                        cell[tool].append(calls)
                    cell["ratio"].append(times["lanxfer"] / times["cp"])
    # One more run of each case under strace at the longest round trip, over fewer files: the calls
    # that wait for the server, each its round trips.
    traced = {}
    d = delays[-1]
    set_delay(d)
    for m in mounts:
        for key, _ in CASES:
            for tool in ("cp", "lanxfer"):
                log = f"/scratch/trace-{tool}"
                run_once(m, tool, a.lanxfer, key, small="few", trace=log)
                traced[(m.name, key, tool)] = trace_trips(log, pings[d])
    set_delay(0)
    dates = dates_through_one_mount()
    took = time.monotonic() - began

    out = []
    w = out.append
    w("# LANXFER on network mounts (bench/netfs)")
    w("")
    w("Written whole by `bench/netfs BUILD_DIR` (bench/netfs.py in the qemu guest of tests/netfs).")
    w(f"Tree: {os.environ.get('LANXFER_TREE', '?')}. Guest: {os.uname().release}, TCG emulation, 4 vCPUs. "
      f"{a.rounds} rounds; the timed part took {took / 60:.1f} minutes.")
    w("")
    w("A second client (a network namespace of its own, its own rpcbind and rpc.statd for NFSv3's locks)")
    w("mounts the server over a veth pair whose two ends netem delays by half the round trip each "
      "(`actimeo=1`, hard; SMB `vers=3.1.1`).")
    w("Round trip measured by ping from the client: " +
      ", ".join(f"netem {d:g} ms: {pings[d]:.2f} ms" for d in delays) + " (the emulation adds the rest).")
    w(f"Cases: {a.files} files of 4 KiB to the share into an empty directory, to the share over earlier "
      f"copies (another first byte, a day older), off the share to a local tmpfs; one file of {a.mib} MiB "
      "off the share. Every copy is checked (bytes and time) through the server's own directory.")
    w("Commands: `lanxfer SRC DST` with its output to a regular file, `cp -p -R SRC/. DST` (`cp -p` for the "
      "big file); page cache dropped before each run, the commands alternated round by round.")
    w("")
    w("## Time and round trips")
    w("")
    w("Time: LANXFER's time ÷ cp -p's, the median of the rounds' ratios (their range). Round trips: the "
      "client's requests, a file for the small files and for the whole run for the big one, median of the "
      "rounds; LANXFER / cp -p. NFS: the mount's calls in /proc/self/mountstats and NFSv3's lock manager "
      "calls (NLM), which a tc filter on the server's end of the pair counts on the wire; NFSv3's ACL calls "
      "(cp -p's xattr calls, about one a file) are in neither, see the calls below. SMB: the client's "
      "messages on the wire, counted by the same filter (TCP segments that end a message, PSH set: a "
      "compound counts once). Target: at most 1.0 of cp -p's time (the big file 1.1).")
    w("")
    header = "| Mount | Case | " + " | ".join(f"{pings[d]:.1f} ms: time ÷ cp -p | round trips" for d in delays) + " |"
    w(header)
    w("|---|---|" + "---|---|" * len(delays))
    per = lambda key: 1 if key == "big" else a.files
    for m in mounts:
        for key, label in CASES:
            cells = []
            for d in delays:
                cell = results[(d, m.name, key)]
                med, text = median_range(cell["ratio"])
                mark = "met" if med <= TARGETS[key] else "NOT met"
                rts = [statistics.median(c.get("trips", 0) for c in cell[t]) / per(key) for t in ("lanxfer", "cp")]
                cells += [f"{text} {mark}", f"{rts[0]:.1f} / {rts[1]:.1f}"]
            n = a.mib if key == "big" else a.files
            w(f"| {m.name} | {n} {label} | " + " | ".join(cells) + " |")
    w("")
    w("## Requests by operation, LANXFER beside cp -p")
    w("")
    w("Each operation whose count a file differs between the two commands (median of the rounds, the "
      "longest round trip), as LANXFER's − cp -p's; the big file's for the whole run. NFS: the mount's "
      "operations in /proc/self/mountstats, and NFSv3's lock manager calls (NLM) from the wire; SMB: each "
      "command in /proc/fs/cifs/Stats, a compound's parts each.")
    w("")
    w("| Mount | Case | LANXFER's requests beyond cp -p's (LANXFER / cp -p) |")
    w("|---|---|---|")
    d = delays[-1]
    for m in mounts:
        for key, label in CASES:
            cell = results[(d, m.name, key)]
            names = sorted(n for n in set().union(*cell["lanxfer"], *cell["cp"]) if not n.startswith("wire") and n != "trips")
            parts = []
            for name in names:
                x = statistics.median(c.get(name, 0) for c in cell["lanxfer"]) / per(key)
                y = statistics.median(c.get(name, 0) for c in cell["cp"]) / per(key)
                if abs(x - y) >= 0.05:
                    parts.append((x - y, f"{name} {x - y:+.1f} ({x:.1f}/{y:.1f})"))
            parts.sort(key=lambda t: -abs(t[0]))
            w(f"| {m.name} | {label} | " + ("; ".join(t for _, t in parts) or "none") + " |")
    w("")
    w("## Round trips by call")
    w("")
    w(f"One run more of each case under `strace -f -T` at the longest round trip ({pings[d]:.1f} ms), "
      f"{TRACED} files (the big file whole): each call that waited for the server, its time over the round "
      "trip to the nearest whole one, a file (the big file's for the run). The waits of the output thread "
      "are left out. A call that costs fewer round trips than its time says shares them with one that "
      "costs none.")
    w("")
    w("| Mount | Case | LANXFER | cp -p |")
    w("|---|---|---|---|")
    for m in mounts:
        for key, label in CASES:
            cells = []
            for tool in ("lanxfer", "cp"):
                t = traced[(m.name, key, tool)]
                n = 1 if key == "big" else TRACED
                cells.append(", ".join(f"`{k}` {v / n:.1f}" for k, v in sorted(t.items(), key=lambda kv: -kv[1])
                                       if v / n >= 0.05) or "none")
            w(f"| {m.name} | {label} | " + " | ".join(cells) + " |")
    w("")
    w("## Dates through the same CIFS mount")
    w("")
    w("A stat through the mount that wrote a copy may show the copy's own time for up to the attribute "
      "cache's lifetime (`actimeo`, 1 s on the guest's loopback mount `/mnt/c`) after the run; the server, "
      "and every other mount, has the date set. Each way a program may open, write and date a file:")
    w("")
    w("| Open, write, date | at once | after 1.5 s |")
    w("|---|---|---|")
    for row in dates:
        w("| " + " | ".join(row) + " |")
    print("\n".join(out), flush=True)


if __name__ == "__main__":
    main()
