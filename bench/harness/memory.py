"""Peak memory of runs over very many names: a run that copies them all, and
a pattern that matches none of them."""
import os

from . import data, proc


class Scratch:
    """A directory for one measurement: a tmpfs of its own when this machine
    lets us mount one (unmounting clears a million names at once), else a
    directory on the working disk."""

    def __init__(self, path, names):
        self.path = path
        # The size is a limit, not an allocation: 100,000 files of 64 bytes and
        # their copies take a page each.
        self.mounted = data.mount_tmpfs(path, "2g", inodes=names + 1000)
        if self.mounted:
            self.on = "tmpfs"
        else:
            data.fresh_directory(path)
            self.on = f"disk ({data.file_system(path)})"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.mounted:
            data.unmount(self.path)
        else:
            data.clear(self.path)


def many_files_memory(lanxfer, root, files, size):
    """Peak resident memory, in KiB, of one run over files files of size bytes.
    The copies are made over earlier ones, so that the run's length does not
    hang on how fast new names are looked up. Empty files (size 0) are made
    one call each, so that a million of them take seconds."""
    source, destination = os.path.join(root, "many"), os.path.join(root, "out")
    if size == 0:
        data.make_empty_tree(source, files)
        data.make_empty_tree(destination, files)
    else:
        data.make_tree(source, files, size)
        os.makedirs(destination)
        proc.run_null(["/usr/bin/cp", "-p", "-R", source + "/.", destination])
    kib, _ = proc.peak_memory_kib([lanxfer, source, destination])
    return kib


def no_match_memory(lanxfer, root, names):
    """Peak resident memory, in KiB, of a search that matches none of names
    names. Finding nothing ends the run with status 1; a run ended by a
    signal counts as failed."""
    source, destination = os.path.join(root, "names"), os.path.join(root, "out")
    data.make_empty_tree(source, names)
    os.makedirs(destination)
    kib, _ = proc.peak_memory_kib([lanxfer, os.path.join(source, "*.NOMATCH"), destination],
                                  statuses=(0, 1))
    return kib
