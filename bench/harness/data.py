"""Making the files the cases copy, checking the copies, and clearing
destinations between runs."""
import os
import shutil
import stat
import subprocess

_CHUNK = 1 << 20


def _pattern(size):
    # Incompressible enough that no layer can shortcut it, cheap to make.
    seed = os.urandom(_CHUNK)
    return seed if size >= _CHUNK else seed[:size]


def make_file(path, size):
    block = _pattern(size)
    with open(path, "wb") as f:
        left = size
        n = 0
        while left > 0:
            piece = block[: min(left, len(block))]
            # Vary each MiB a little so no two blocks are alike.
            f.write(n.to_bytes(8, "little") + piece[8:] if len(piece) > 8 else piece)
            left -= len(piece)
            n += 1


def make_tree(directory, count, size):
    """count files of size bytes, named f000000 ... so that byte order is creation order."""
    os.makedirs(directory, exist_ok=True)
    body = os.urandom(size)
    for i in range(count):
        with open(os.path.join(directory, f"f{i:06d}"), "wb") as f:
            f.write(body)


def make_empty_tree(directory, count):
    """count empty files f0000000 ...; mknod makes each in one call, so a
    million of them take seconds rather than minutes."""
    os.makedirs(directory, exist_ok=True)
    for i in range(count):
        os.mknod(os.path.join(directory, f"f{i:07d}"), 0o644 | stat.S_IFREG)


def make_sparse(path, size, extents, extent_size):
    """A file of size bytes holding extents stretches of data of extent_size
    bytes each, spread evenly; the rest are holes, the first and last
    included, so a copier must seek over a hole and also end on one."""
    spacing = size // extents
    with open(path, "wb") as f:
        for i in range(extents):
            # Aligned to 1 MiB so that every extent starts on a block of any file system.
            f.seek((i * spacing + spacing // 2) & ~(_CHUNK - 1))
            f.write(os.urandom(extent_size))
        f.truncate(size)


def allocated_bytes(path):
    return os.stat(path).st_blocks * 512


def stale_tree(source, destination):
    """Turns destination into older copies of source's files, of the same
    size: each gets another first byte and a date a day before its source's,
    so that a run over them must write every file to leave true copies."""
    for name in os.listdir(source):
        s, d = os.path.join(source, name), os.path.join(destination, name)
        with open(s, "rb") as f:
            first = f.read(1)
            st = os.fstat(f.fileno())
        fd = os.open(d, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            if os.fstat(fd).st_size != st.st_size:
                os.ftruncate(fd, st.st_size)
            if first:
                os.pwrite(fd, bytes([first[0] ^ 0xFF]), 0)
        finally:
            os.close(fd)
        old = st.st_mtime_ns - 86400 * 10**9
        os.utime(d, ns=(old, old))


def same_bytes(a, b):
    """Whether two files hold the same bytes, read as a program would."""
    with open(a, "rb") as f, open(b, "rb") as g:
        while True:
            x, y = f.read(_CHUNK), g.read(_CHUNK)
            if x != y:
                return False
            if not x:
                return True


def warm(path):
    """Reads a file or tree once so that it sits in the page cache."""
    paths = [path] if os.path.isfile(path) else [os.path.join(path, n) for n in os.listdir(path)]
    for p in paths:
        with open(p, "rb") as f:
            while f.read(_CHUNK):
                pass


def clear(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def fresh_directory(path):
    clear(path)
    os.makedirs(path)


def file_system(path):
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True, text=True)
    return out.stdout.strip() or "?"


def mount_tmpfs(path, size, inodes=None):
    """Mounts a tmpfs at path; False when this machine will not let us."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0:
        return False
    options = f"size={size}" + (f",nr_inodes={inodes}" if inodes else "")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "lanxfer-bench", path],
                          capture_output=True)
    return done.returncode == 0


def unmount(path):
    subprocess.run(["umount", path], capture_output=True)


def _installed(tool):
    return shutil.which(tool) is not None or os.path.exists(os.path.join("/usr/sbin", tool))


def ensure_mkfs(fstype, log):
    """Whether mkfs.<fstype> is there, installing its package when it is missing."""
    tool = f"mkfs.{fstype}"
    if _installed(tool):
        return True
    package = {"btrfs": "btrfs-progs", "xfs": "xfsprogs"}[fstype]
    log(f"{tool} is missing: installing {package}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for command in (["apt-get", "update"], ["apt-get", "install", "-y", package]):
        subprocess.run(command, capture_output=True, env=env)
    return _installed(tool)


class LoopMount:
    """A file system of its own kind on a loop device over an image file,
    mounted at path; `reason` says why not when it cannot be had."""

    def __init__(self, path, fstype, size, image, log):
        self.path, self.image, self.device, self.mounted = path, image, None, False
        self.reason = ""
        if os.geteuid() != 0:
            self.reason = "not root"
            return
        if not ensure_mkfs(fstype, log):
            self.reason = f"no mkfs.{fstype}, and its package would not install"
            return
        os.makedirs(path, exist_ok=True)
        clear(image)
        with open(image, "wb") as f:
            f.truncate(size)
        made = subprocess.run(["losetup", "--find", "--show", image], capture_output=True, text=True)
        if made.returncode != 0:
            self.reason = "no loop device: " + (made.stderr.strip() or "losetup failed")
            clear(image)
            return
        self.device = made.stdout.strip()
        steps = [[f"mkfs.{fstype}", "-f", "-q", self.device], ["mount", self.device, path]]
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                self.reason = f"{step[0]} failed: {done.stderr.strip()[:120]}"
                self.close()
                return
        self.mounted = True

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.path], capture_output=True)
            self.mounted = False
        if self.device:
            subprocess.run(["losetup", "--detach", self.device], capture_output=True)
            self.device = None
        clear(self.image)


def shared_extents(path):
    """How many of a file's extents filefrag shows as shared with another file
    (a clone's), and how many it has; None when filefrag cannot tell."""
    out = subprocess.run(["filefrag", "-v", path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    rows = [line for line in out.stdout.splitlines() if line.strip()[:1].isdigit() and ":" in line]
    return sum("shared" in line for line in rows), len(rows)
