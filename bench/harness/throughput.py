"""The copy cases: every command on the same files, alternated round by round."""
import os

from . import data, proc, report

MIB = 1 << 20


class Case:
    def __init__(self, key, name, kind, count, size, over_existing=False):
        self.key = key              # what the targets know it by (report.SPEED_TARGETS)
        self.name = name
        self.kind = kind            # "file" (one source file) or "tree" (a directory of them)
        self.count = count
        self.size = size
        self.over_existing = over_existing

    @property
    def total_bytes(self):
        return self.count * self.size

    @property
    def work(self):
        """The work of one run, and its unit: MiB for large files, else files."""
        if self.kind == "file" or self.size >= MIB:
            return self.total_bytes / MIB, "MiB"
        return self.count, "files"


def commands(case, tools, source, destination):
    """(label, how, argv) for every command the case compares; the first is LANXFER's own."""
    lanxfer, reference = tools["lanxfer"], tools["reference"]
    rows = [
        (report.NULL, "null", [lanxfer, source, destination]),
        (report.TERMINAL, "pty", [lanxfer, source, destination]),
        (report.FILE, "file", [lanxfer, source, destination]),
        (report.PIPE, "pipe", [lanxfer, source, destination]),
        ("reference (each block's calls)", "null", [reference, source, destination]),
        ("reference → terminal", "pty", [reference, source, destination]),
    ]
    if case.kind == "file":
        rows += [
            ("cp --preserve=timestamps", "null",
             ["/usr/bin/cp", "--preserve=timestamps", source, destination]),
            ("rsync -t --inplace", "null", ["/usr/bin/rsync", "-t", "--inplace", source, destination]),
            # dd keeps no dates, so its copies are checked by their bytes alone.
            ("dd bs=8192", "null",
             ["/usr/bin/dd", f"if={source}", f"of={destination}", "bs=8192", "status=none"]),
            # What the same reads and writes cost with a buffer that is not 8192 bytes.
            ("dd bs=256K", "null",
             ["/usr/bin/dd", f"if={source}", f"of={destination}", "bs=256K", "status=none"]),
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
    else:
        # Older copies, not true ones: a command that skipped a file it took
        # for up to date would leave it wrong, and not be timed as if it had copied.
        data.stale_tree(source, destination)
    # Dirty pages of the last run go out now, not during the next one.
    os.sync()


def _check(case, source, destination, dated):
    """Whether the run left a complete copy: the source's bytes, and unless
    the command keeps no dates, its modification time."""
    if case.kind == "file":
        pairs = [(source, destination)]
    else:
        pairs = [(os.path.join(source, n), os.path.join(destination, n)) for n in os.listdir(source)]
    for s, d in pairs:
        try:
            a, b = os.stat(s), os.stat(d)
            if a.st_size != b.st_size or (dated and a.st_mtime_ns != b.st_mtime_ns):
                return False
            if not data.same_bytes(s, d):
                return False
        except OSError:
            return False
    return True


def run_case(case, tools, root, rounds, log, clones=False):
    """Makes the case's files under root, runs every command rounds times, clears up.
    Gives each command's seconds by round, the commands that failed, for a
    single file LANXFER's peak memory in KiB, and where clones are asked for,
    how many of the extents of LANXFER's copy and of cp's are shared with the
    source's (shared, all), else None."""
    source = os.path.join(root, "src")
    destination = os.path.join(root, "dst")
    data.clear(source)
    data.clear(destination)
    if case.kind == "file":
        data.make_file(source, case.size)
    else:
        data.make_tree(source, case.count, case.size)
        os.makedirs(destination)
    data.warm(source)
    rows = commands(case, tools, source, destination)
    times = {label: [] for label, _, _ in rows}
    failed = set()
    shared = {}
    for r in range(rounds):
        order = rows[r % len(rows):] + rows[: r % len(rows)]
        for label, how, argv in order:
            _prepare(case, source, destination)
            if how == "null":
                run = proc.run_null(argv)
            elif how == "file":
                run = proc.run_file(argv, tools["output_file"])
            elif how == "pipe":
                run = proc.run_pipe(argv)
            else:
                # The first round keeps what a terminal was shown, to see the run did its work.
                run = proc.PtySession(argv, keep_output=r == 0).spawn().finish()
            if run.status != 0:
                failed.add(label)
            elif r == 0:
                dated = not label.startswith("dd")
                if not _check(case, source, destination, dated):
                    failed.add(label)
                if clones and case.kind == "file" and label in (report.NULL, "cp --preserve=timestamps"):
                    shared[label] = data.shared_extents(destination)
                if how == "pty" and run.output.count(b"Copying ") != case.count:
                    failed.add(label)
            times[label].append(run.wall)
        log(f"  {case.name}: round {r + 1}/{rounds} done")
    memory = None
    if case.kind == "file":
        _prepare(case, source, destination)
        memory, _ = proc.peak_memory_kib(rows[0][2])
    data.clear(source)
    data.clear(destination)
    return times, failed, memory, shared
