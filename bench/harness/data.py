"""Making the files the cases copy, and clearing destinations between runs."""
import os
import shutil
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


def mount_tmpfs(path, size):
    """Mounts a tmpfs at path; False when this machine will not let us."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0:
        return False
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "lanxfer-bench", path],
                          capture_output=True)
    return done.returncode == 0


def unmount(path):
    subprocess.run(["umount", path], capture_output=True)
