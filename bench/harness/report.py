"""The one table of results, the targets LANXFER is held to, and which it meets."""
import statistics

NULL = "lanxfer → /dev/null"
TERMINAL = "lanxfer → terminal"
FILE = "lanxfer → file"
PIPE = "lanxfer → pipe"
OWN_ROWS = (NULL, TERMINAL, FILE, PIPE)  # LANXFER's own rows, its output on each


def _on_disk_and_tmpfs(target_disk, target_tmpfs=None, target_clones=None):
    """A target held on the working disk and the tmpfs; on the loop-mounted
    file systems, where a clone is what counts, only target_clones if any."""
    targets = {"disk": target_disk, "tmpfs": target_tmpfs or target_disk}
    if target_clones:
        targets.update({"btrfs": target_clones, "xfs": target_clones})
    return targets


# Speed ratios (LANXFER's speed over the command's, median of the rounds) that
# LANXFER must reach: by case, then by LANXFER's own row (its output on
# /dev/null, a file or a pty), then by the command it is set against. Where
# places differ, the target is a dict by place.
_CP = _on_disk_and_tmpfs((">=", 1.0))
# Where cp clones the file, LANXFER's copy is clones too: at least half
# cp's speed, the driver's blocks handed out with no system call of their own.
_BIG_FILE = {
    "cp --preserve=timestamps": _on_disk_and_tmpfs((">=", 1.0), target_clones=(">=", 0.5)),
    "dd bs=8192": _on_disk_and_tmpfs((">", 1.0)),
    "rsync -t --inplace": _on_disk_and_tmpfs((">", 1.0)),
}
SPEED_TARGETS = {
    "big file": {NULL: _BIG_FILE, TERMINAL: {"cp --preserve=timestamps": _CP},
                 FILE: {"cp --preserve=timestamps": _CP}},
    "big files": {NULL: {"cp -p": _CP, "rsync -t --inplace": _on_disk_and_tmpfs((">", 1.0))}},
    # A small file costs what cp -p's costs it, on every file system.
    "new small files": {NULL: {"cp -p": _on_disk_and_tmpfs((">=", 1.0), target_clones=(">=", 1.0))}},
    "small files over copies": {NULL: {"cp -p": _on_disk_and_tmpfs((">=", 0.9), target_clones=(">=", 0.9))}},
}
# The same run with its output on a pty takes at most 5% longer than on /dev/null.
TERMINAL_TARGET = ("<=", 1.05)

# A clone-capable file system: LANXFER's copy of the big file shares every
# extent with its source.
CLONE_TARGET = "every extent shared"

# Words spelled in another case than their files: at most this many times
# the time of the same words spelled exactly.
WORDS_TARGET = ("<=", 1.5)

# Peak resident memory, MiB, by case.
MEMORY_TARGETS = {
    "big file": ("<", 4),
    "100,000 files": ("<", 4.5),
    "1,000,000 files": ("<", 16.5),
    "no match among 1,300,000 names": ("<", 64),
}

# What a run may take whatever the number of names: the single file's budget.
# A quick run over fewer names is held to this plus the rest of its case's
# budget in proportion to its names, so that memory that grows by the name
# fails there too.
MEMORY_FIXED_MIB = 4


def memory_target(case, share=1.0):
    """The target of a case run over share of its names."""
    op, limit = MEMORY_TARGETS[case]
    return op, round(MEMORY_FIXED_MIB + (limit - MEMORY_FIXED_MIB) * share, 2)


# Waiting at a prompt and answering a key.
PROMPT_CPU_TARGET = ("<", 1)  # % of a core
KEY_ECHO_TARGET = ("<", 20)   # ms
CURSOR_REPORT_TARGETS = {"no resize": ("<=", 1), "one resize": ("<=", 2)}

# A sparse source: the copy's allocated bytes within this many of the source's,
# and its copy this many times faster than that of a dense file of its size.
SPARSE_SLACK_MIB = 1
SPARSE_SPEEDUP_TARGET = (">=", 10)


def speed_target(case_key, own_row, command, place):
    target = SPEED_TARGETS.get(case_key, {}).get(own_row, {}).get(command)
    return target.get(place) if isinstance(target, dict) else target


def _seconds(x):
    return f"{x:.3g} s"


def meets(value, target):
    op, limit = target
    return {">=": value >= limit, ">": value > limit, "<=": value <= limit, "<": value < limit}[op]


def _spread(values, fmt):
    return fmt(statistics.median(values)), f"{fmt(min(values))}–{fmt(max(values))}"


def _number(x):
    return f"{x:,.0f}" if x >= 100 else f"{x:.3g}"


def _ratio(x):
    return f"{x:.2f}" if x >= 0.1 else f"{x:.2g}"


def _ratios(values):
    return f"{_ratio(statistics.median(values))} ({_ratio(min(values))}–{_ratio(max(values))})"


def _shown(target, unit=""):
    return f"{target[0]} {target[1]:g}{' ' + unit if unit else ''}"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, on, command, median="", spread="", ratio="", target="", met=""):
        self.rows.append((case, on, command, median, spread, ratio, target, met))

    def add_speeds(self, case, on, place, amount, unit, times, failed):
        """Rows for one case at one place: times holds each command's seconds,
        round by round, in the order the rows are shown (LANXFER's first);
        amount is the work of one run in unit (MiB, files)."""
        base = times[NULL]
        for label, seconds in times.items():
            if label in failed:
                self.add(case.name, on, label, "FAILED", met="no")
                continue
            median, spread = _spread([amount / t for t in seconds], _number)
            ratio, shown, met = "", "", ""
            if label != NULL:
                target = TERMINAL_TARGET if label == TERMINAL else speed_target(
                    case.key, NULL, label, place)
                shown = _shown(target) if target else ""
                ratios = [t / b for t, b in zip(seconds, base)]
                if NULL in failed:
                    # Against a run that did not copy, a ratio says nothing.
                    met = "no" if target else ""
                else:
                    ratio = _ratios(ratios)
                    if target:
                        met = "yes" if meets(statistics.median(ratios), target) else "no"
            self.add(case.name, on, label, f"{median} {unit}/s", spread, ratio, shown, met)
        # LANXFER with its output elsewhere against the other commands, where
        # the case asks it.
        for own in (TERMINAL, FILE):
            for label, target in SPEED_TARGETS.get(case.key, {}).get(own, {}).items():
                target = target.get(place) if isinstance(target, dict) else target
                if label not in times or own not in times or target is None:
                    continue
                row = f"{own} ÷ {label}"
                if own in failed or label in failed:
                    self.add(case.name, on, row, "FAILED", target=_shown(target), met="no")
                    continue
                ratios = [t / b for t, b in zip(times[label], times[own])]
                self.add(case.name, on, row, ratio=_ratios(ratios), target=_shown(target),
                         met="yes" if meets(statistics.median(ratios), target) else "no")

    def add_measure(self, case, on, command, values, unit, scale, target):
        """A measured quantity with a limit: values are shown times scale, in
        unit, and the worst of them is held to the target."""
        if not values:
            self.add(case, on, command, "FAILED", target=_shown(target, unit), met="no")
            return
        shown = [v * scale for v in values]
        median, spread = _spread(shown, lambda x: f"{x:.3g}")
        worst = max(shown) if target[0] in ("<", "<=") else min(shown)
        self.add(case, on, command, f"{median} {unit}".rstrip(), spread if len(values) > 1 else "",
                 target=_shown(target, unit), met="yes" if meets(worst, target) else "no")

    def add_sparse(self, case, on, rounds):
        """The sparse case: rounds is what bench/harness/sparse.py measured."""
        times, failed = rounds["times"], rounds["failed"]
        base = times[NULL]
        for label, seconds in times.items():
            if label in failed:
                self.add(case, on, label, "FAILED", met="no")
                continue
            median, spread = _spread(seconds, lambda x: f"{x:.3g}")
            ratio, shown, met = "", "", ""
            if label != NULL:
                ratios = [t / b for t, b in zip(seconds, base)]
                ratio = "" if NULL in failed else _ratios(ratios)
                if label == rounds["dense"]:
                    shown = _shown(SPARSE_SPEEDUP_TARGET)
                    met = "yes" if ratio and meets(statistics.median(ratios),
                                                   SPARSE_SPEEDUP_TARGET) else "no"
            self.add(case, on, label, f"{median} s", spread, ratio, shown, met)
        source = rounds["source_allocated"]
        self.add(case, on, "source, allocated", f"{source / (1 << 20):,.1f} MiB")
        for label in times:
            shown = f"within {SPARSE_SLACK_MIB} MiB of the source's, same bytes" if label == NULL else ""
            if label not in rounds["copies"]:
                self.add(case, on, f"{label}: its copy, allocated", "FAILED", target=shown,
                         met="no" if shown else "")
                continue
            allocated, equal = rounds["copies"][label]
            text = f"{allocated / (1 << 20):,.1f} MiB, {'same bytes' if equal else 'BYTES DIFFER'}"
            met = ""
            if shown:
                within = abs(allocated - source) <= SPARSE_SLACK_MIB << 20
                met = "yes" if within and equal else "no"
            self.add(case, on, f"{label}: its copy, allocated", text, target=shown, met=met)

    def add_shared(self, case, on, shared):
        """Whether the copies share their source's extents: shared holds
        (shared, all) by command, from data.shared_extents."""
        for label, counts in shared.items():
            target = CLONE_TARGET if label == NULL else ""
            if counts is None:
                self.add(case, on, f"{label}: extents shared with the source", "not known",
                         target=target, met="no" if target else "")
                continue
            shared_count, extents = counts
            met = ("yes" if extents and shared_count == extents else "no") if target else ""
            self.add(case, on, f"{label}: extents shared with the source",
                     f"{shared_count} of {extents}", target=target, met=met)

    def add_words(self, case, on, rounds):
        """The words case: rounds is what bench/harness/words.py measured."""
        times, failed = rounds["times"], rounds["failed"]
        exact, other = rounds["exact"], rounds["other"]
        for label in (exact, other):
            if label in failed:
                self.add(case, on, label, "FAILED", met="no")
                continue
            median, spread = _spread(times[label], lambda x: f"{x:.3g}")
            ratio, target, met = "", "", ""
            if label == other and exact not in failed:
                ratios = [o / e for o, e in zip(times[other], times[exact])]
                ratio = _ratios(ratios)
                target = _shown(WORDS_TARGET)
                met = "yes" if meets(statistics.median(ratios), WORDS_TARGET) else "no"
            self.add(case, on, label, f"{median} s", spread, ratio, target, met)
        for label, calls in rounds["listings"].items():
            self.add(case, on, f"{label}: getdents64 calls (strace)", f"{calls:,}" if calls is not None
                     else "not known")

    def markdown(self):
        head = ("Case", "On", "Command", "Median", "Min–max", "LANXFER ÷ this, per round", "Target",
                "Met")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for row in self.rows:
            lines.append("| " + " | ".join(row) + " |")
        return "\n".join(lines) + "\n"
