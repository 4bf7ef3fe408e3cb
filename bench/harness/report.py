"""The one table of results, and which targets it meets."""
import statistics

# Speed ratios (LANXFER's speed over the command's) that LANXFER must reach.
SPEED_TARGETS = {
    "big": {"reference (the limit)": (">=", 0.95), "rsync -t --inplace": (">", 1.0)},
    "small": {"reference (the limit)": (">=", 0.90), "cp -p": (">=", 0.60)},
}
TERMINAL_TARGET = ("<=", 1.05)  # the same run to a terminal: within 5% of /dev/null


def _meets(value, target):
    op, limit = target
    return {">=": value >= limit, ">": value > limit, "<=": value <= limit, "<": value < limit}[op]


def _spread(values, fmt):
    return fmt(statistics.median(values)), f"{fmt(min(values))}–{fmt(max(values))}"


def _number(x):
    return f"{x:,.0f}" if x >= 100 else f"{x:.3g}"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, on, command, median, spread, ratio, target, met):
        self.rows.append((case, on, command, median, spread, ratio, target, met))

    def add_speeds(self, case_label, on, group, results):
        targets = SPEED_TARGETS.get(group, {})
        for r in results:
            label = r["label"]
            if r["failed"]:
                self.add(case_label, on, label, "FAILED", "", "", "", "no")
                continue
            median, spread = _spread(r["speeds"], _number)
            ratio = ""
            if r["ratios"]:
                lo, hi = min(r["ratios"]), max(r["ratios"])
                ratio = f"{statistics.median(r['ratios']):.2f} ({lo:.2f}–{hi:.2f})"
            target = targets.get(label.replace(" -I", ""))
            if label == "lanxfer → terminal":
                target = TERMINAL_TARGET
            shown, met = "", ""
            if target:
                shown = f"{target[0]} {target[1]:.2f}"
                met = "yes" if _meets(r["median_ratio"], target) else "no"
            self.add(case_label, on, label, f"{median} {r['unit']}", spread, ratio, shown, met)

    def add_measure(self, case, on, command, values, unit, scale, target):
        """A measured quantity with a limit: values are shown times scale, in unit."""
        if not values:
            self.add(case, on, command, "FAILED", "", "", f"{target[0]} {target[1]} {unit}", "no")
            return
        shown = [v * scale for v in values]
        median, spread = _spread(shown, lambda x: f"{x:.3g}")
        met = "yes" if _meets(max(shown), target) else "no"
        self.add(case, on, command, f"{median} {unit}", spread if len(values) > 1 else "", "",
                 f"{target[0]} {target[1]} {unit}", met)

    def markdown(self):
        head = ("Case", "On", "Command", "Median", "Min–max", "LANXFER ÷ this, per round", "Target",
                "Met")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for row in self.rows:
            lines.append("| " + " | ".join(row) + " |")
        return "\n".join(lines) + "\n"
