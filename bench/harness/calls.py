"""System calls a file costs, counted with strace -f -c: the difference
between a run over 2n files and one over n, divided by n, so that what a
run costs once (loading, the banner, the search) drops out."""
import os
import re
import tempfile

from . import data, proc

_ROW = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$")


def _count(argv):
    fd, report = tempfile.mkstemp(prefix="lanxfer-bench-")
    os.close(fd)
    try:
        done = proc.run_null(["/usr/bin/strace", "-f", "-c", "-o", report] + argv)
        with open(report) as f:
            text = f.read()
    finally:
        os.unlink(report)
    counts = {}
    for line in text.splitlines():
        found = _ROW.match(line)
        if found and found.group(2) != "total":
            counts[found.group(2)] = int(found.group(1))
    return counts if done.status == 0 else None


def per_file(commands, root, files, size, over_existing):
    """Calls a file costs for each command of commands ((label, argv maker)):
    {label: {call: count}}, or None for a command that failed."""
    results = {}
    for label, make in commands:
        totals = []
        for n in (files, 2 * files):
            source, destination = os.path.join(root, "src"), os.path.join(root, "dst")
            data.clear(source)
            data.clear(destination)
            data.make_tree(source, n, size)
            os.makedirs(destination)
            if over_existing:
                data.stale_tree(source, destination)
            totals.append(_count(make(source, destination)))
        data.clear(os.path.join(root, "src"))
        data.clear(os.path.join(root, "dst"))
        if None in totals:
            results[label] = None
            continue
        small, large = totals
        results[label] = {call: round((large.get(call, 0) - small.get(call, 0)) / files, 2)
                          for call in set(small) | set(large)
                          if round((large.get(call, 0) - small.get(call, 0)) / files, 2) != 0}
    return results


def markdown(title, results):
    """A table of calls by command, one row a call, ending in the total."""
    labels = list(results)
    calls = sorted({c for r in results.values() if r for c in r},
                   key=lambda c: -max((r or {}).get(c, 0) for r in results.values()))
    lines = [f"| {title} | " + " | ".join(labels) + " |", "|" + "---|" * (len(labels) + 1)]

    def cell(label, call):
        r = results[label]
        if r is None:
            return "FAILED"
        value = r.get(call, 0)
        return f"{value:g}" if value else ""
    for call in calls:
        lines.append(f"| {call} | " + " | ".join(cell(label, call) for label in labels) + " |")
    totals = [("FAILED" if results[label] is None else f"{sum(results[label].values()):g}")
              for label in labels]
    lines.append("| **all** | " + " | ".join(f"**{t}**" for t in totals) + " |")
    return "\n".join(lines) + "\n"
