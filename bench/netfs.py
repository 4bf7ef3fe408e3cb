#!/usr/bin/env python3
"""LANXFER on each network mount of the guest: lock tests per MiB, and time beside cp."""
import os
import re
import shutil
import subprocess
import sys
import time

LANXFER = sys.argv[1]
MOUNTS = [("NFSv3", "/mnt/n3"), ("NFSv4.2", "/mnt/n4"), ("NFSv4.2, 2nd client", "/mnt/x4"), ("SMB 3.1.1", "/mnt/c")]
MIB = 1 << 20
LOCAL = "/scratch/bench"


def nfs_ops(mount):
    """Per-operation counts of the mount, from /proc/self/mountstats."""
    counts, current = {}, None
    for line in open("/proc/self/mountstats"):
        if line.startswith("device "):
            current = line.split()[4] == mount
        elif current and re.match(r"\s+[A-Z_]+:\s+\d", line):
            name, rest = line.strip().split(":", 1)
            counts[name] = int(rest.split()[0])
    return counts


def nlm_calls():
    """Calls the server's lockd answered (NFSv3's NLM), when it counts them."""
    try:
        for line in open("/proc/net/rpc/nlm"):
            if line.startswith("rpc"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def cifs_locks():
    text = open("/proc/fs/cifs/Stats").read()
    return sum(int(n) for n in re.findall(r"Locks: (\d+) sent", text))


def lock_round_trips(mount):
    if mount.startswith("/mnt/c"):
        return cifs_locks()
    ops = nfs_ops(mount)
    if "LOCKT" in ops:
        return ops["LOCKT"] + ops.get("LOCK", 0) + ops.get("LOCKU", 0)
    return nlm_calls()


def drop_caches():
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(command):
    drop_caches()
    started = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   check=True)
    return time.monotonic() - started


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def main():
    os.makedirs(LOCAL, exist_ok=True)
    big = f"{LOCAL}/big.bin"
    with open(big, "wb") as f:
        f.write(os.urandom(100 * MIB))
    fresh_dir(f"{LOCAL}/small")
    for i in range(500):
        with open(f"{LOCAL}/small/f{i:03}.txt", "wb") as f:
            f.write(os.urandom(4096 + i * 37))
    print("| Mount | Lock round trips per MiB read | 100 MiB to | 100 MiB from | 500 files to | 500 files from |")
    print("|---|---|---|---|---|---|")
    for name, mount in MOUNTS:
        share = f"{mount}/bench"
        fresh_dir(share)
        cells = []
        # Lock tests of one read of the big file from the share.
        shutil.copy(big, f"{share}/big.bin")
        before = lock_round_trips(mount)
        os.sync()
        drop_caches()
        subprocess.run([LANXFER, f"{share}/big.bin", f"{LOCAL}/back.bin"], stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, check=True)
        after = lock_round_trips(mount)
        cells.append("?" if before is None or after is None else f"{(after - before) / 100:.1f}")
        for label, src, dst, small in (("to", big, f"{share}/to.bin", False),
                                       ("from", f"{share}/big.bin", f"{LOCAL}/from.bin", False),
                                       ("to", f"{LOCAL}/small", f"{share}/small", True),
                                       ("from", f"{share}/small", f"{LOCAL}/from-small", True)):
            times = {}
            for tool in ("cp", "lanxfer"):
                if small:
                    fresh_dir(dst)
                    command = ["cp", "-p", *[f"{src}/{n}" for n in sorted(os.listdir(src))], dst] if tool == "cp" \
                        else [LANXFER, f"{src}/*", f"{dst}/"]
                else:
                    if os.path.exists(dst):
                        os.unlink(dst)
                    command = ["cp", "-p", src, dst] if tool == "cp" else [LANXFER, src, dst]
                times[tool] = min(timed(command) for _ in range(2))
            cells.append(f"{times['lanxfer']:.2f} s / cp {times['cp']:.2f} s ({times['lanxfer'] / times['cp']:.2f}×)")
        print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
        shutil.rmtree(share, ignore_errors=True)


if __name__ == "__main__":
    main()
