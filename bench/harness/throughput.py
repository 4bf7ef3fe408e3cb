"""The copy cases: every command on the same files, alternated round by round."""
import os
import statistics

from . import data, proc

MIB = 1 << 20


class Case:
    def __init__(self, name, kind, count, size, over_existing=False):
        self.name = name
        self.kind = kind            # "file" (one source file) or "tree" (a directory of them)
        self.count = count
        self.size = size
        self.over_existing = over_existing

    @property
    def total_bytes(self):
        return self.count * self.size


def commands(case, tools, source, destination):
    """(label, how, argv) for every command the case compares; the first is LANXFER's own."""
    lanxfer, reference = tools["lanxfer"], tools["reference"]
    rows = [
        ("lanxfer → /dev/null", "null", [lanxfer, source, destination]),
        ("lanxfer → terminal", "pty", [lanxfer, source, destination]),
        ("reference (the limit)", "null", [reference, source, destination]),
        ("reference → terminal", "pty", [reference, source, destination]),
    ]
    if case.kind == "file":
        rows += [
            ("cp --preserve=timestamps", "null",
             ["/usr/bin/cp", "--preserve=timestamps", source, destination]),
            ("rsync -t --inplace", "null", ["/usr/bin/rsync", "-t", "--inplace", source, destination]),
            # dd keeps no dates, so its copies are checked by size alone.
            ("dd bs=8192", "null",
             ["/usr/bin/dd", f"if={source}", f"of={destination}", "bs=8192", "status=none"]),
        ]
    else:
        # Over existing copies rsync would find every file up to date and copy
        # nothing; -I makes it do the same work as the others.
        again = ["-I"] if case.over_existing else []
        rows += [
            ("cp -p", "null", ["/usr/bin/cp", "-p", "-R", source + "/.", destination]),
            ("rsync -t --inplace" + (" -I" if again else ""), "null",
             ["/usr/bin/rsync", "-t", "--inplace", "-r"] + again + [source + "/", destination + "/"]),
        ]
    return rows


def _prepare(case, source, destination):
    if case.kind == "file":
        data.clear(destination)
    elif not case.over_existing:
        data.fresh_directory(destination)
    # Dirty pages of the last run go out now, not during the next one.
    os.sync()


def _check(case, source, destination, dated):
    """Whether the run left a complete copy: sizes and modification times as the source's."""
    if case.kind == "file":
        pairs = [(source, destination)]
    else:
        pairs = [(os.path.join(source, n), os.path.join(destination, n)) for n in os.listdir(source)]
    for s, d in pairs:
        try:
            a, b = os.stat(s), os.stat(d)
        except OSError:
            return False
        if a.st_size != b.st_size or (dated and int(a.st_mtime) != int(b.st_mtime)):
            return False
    return True


def run_case(case, tools, root, rounds, log):
    """Makes the case's files under root, runs every command rounds times, clears up.
    Gives the rows of results, and for a single file LANXFER's peak memory in KiB."""
    source = os.path.join(root, "src")
    destination = os.path.join(root, "dst")
    data.clear(source)
    data.clear(destination)
    if case.kind == "file":
        data.make_file(source, case.size)
    else:
        data.make_tree(source, case.count, case.size)
        os.makedirs(destination)
        if case.over_existing:
            proc.run_null(["/usr/bin/cp", "-p", "-R", source + "/.", destination])
    data.warm(source)
    rows = commands(case, tools, source, destination)
    times = {label: [] for label, _, _ in rows}
    failed = set()
    for r in range(rounds):
        order = rows[r % len(rows):] + rows[: r % len(rows)]
        for label, how, argv in order:
            _prepare(case, source, destination)
            run = proc.run_null(argv) if how == "null" else proc.run_pty(argv)
            dated = not label.startswith("dd")
            if run.status != 0 or (r == 0 and not _check(case, source, destination, dated)):
                failed.add(label)
            times[label].append(run.wall)
        log(f"  {case.name}: round {r + 1}/{rounds} done")
    memory = None
    if case.kind == "file":
        _prepare(case, source, destination)
        memory, _ = proc.peak_memory_kib(rows[0][2])
    data.clear(source)
    data.clear(destination)
    return summarise(case, rows, times, failed), memory


def summarise(case, rows, times, failed):
    base = times[rows[0][0]]
    out = []
    for label, _, _ in rows:
        t = times[label]
        speeds = [(case.total_bytes / MIB if case.kind == "file" or case.size >= MIB else case.count) / x
                  for x in t]
        ratios = [x / b for x, b in zip(t, base)]  # LANXFER's speed over this one's, round by round
        out.append({
            "label": label,
            "unit": "MiB/s" if case.kind == "file" or case.size >= MIB else "files/s",
            "speeds": speeds,
            "ratios": ratios if label != rows[0][0] else None,
            "median_ratio": statistics.median(ratios),
            "failed": label in failed,
        })
    return out
