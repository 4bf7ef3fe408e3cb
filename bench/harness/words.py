"""Many source words in one run: each names a file of a large directory,
spelled exactly or in another case than the file's own, which makes the
program look the name up by case."""
import os
import re
import tempfile
import time

from . import data, proc

EXACT = "lanxfer, words spelled exactly"
OTHER = "lanxfer, words in another case"


def _make(directory, names):
    os.makedirs(directory, exist_ok=True)
    for i in range(names):
        os.mknod(os.path.join(directory, f"f{i:06d}.txt"), 0o644 | 0o100000)


def _getdents(argv):
    """getdents64 calls of one run, counted by strace; None without strace."""
    fd, report = tempfile.mkstemp(prefix="lanxfer-bench-")
    os.close(fd)
    try:
        done = proc.run_null(["/usr/bin/strace", "-f", "-c", "-e", "trace=getdents64", "-o", report]
                             + argv)
        if done.status != 0:
            return None
        with open(report) as f:
            found = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?getdents64", f.read(), re.M)
        return int(found.group(1)) if found else 0
    except OSError:
        return None
    finally:
        os.unlink(report)


def run_case(lanxfer, root, names, words, rounds, log):
    """Gives, for report.Table.add_words: each spelling's seconds by round,
    those that failed, and the getdents64 calls of one run of each."""
    directory, out = os.path.join(root, "names"), os.path.join(root, "out")
    data.clear(directory)
    _make(directory, names)
    step = names // words
    picked = [f"f{i * step:06d}.txt" for i in range(words)]
    spellings = {
        EXACT: [os.path.join(directory, n) for n in picked],
        OTHER: [os.path.join(directory, n.upper()) for n in picked],
    }
    # A listing is kept only of a directory left alone for a while: this one
    # is left as a user's would be.
    time.sleep(3)
    times = {label: [] for label in spellings}
    failed, listings = set(), {}
    try:
        for r in range(rounds):
            order = list(spellings) if r % 2 == 0 else list(reversed(spellings))
            for label in order:
                data.fresh_directory(out)
                os.sync()
                run = proc.run_null([lanxfer] + spellings[label] + [out])
                times[label].append(run.wall)
                if run.status != 0 or (r == 0 and len(os.listdir(out)) != words):
                    failed.add(label)
            log(f"  words: round {r + 1}/{rounds} done")
        for label, argv in spellings.items():
            data.fresh_directory(out)
            listings[label] = _getdents([lanxfer] + argv + [out]) if os.path.exists("/usr/bin/strace") else None
    finally:
        data.clear(directory)
        data.clear(out)
    return {"times": times, "failed": failed, "exact": EXACT, "other": OTHER, "listings": listings}
