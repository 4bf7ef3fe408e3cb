#!/usr/bin/env python3
"""The host's side of the suite: the guest's rows as pass or fail."""
import sys

rows_file = sys.argv[1] + "/rows.tsv"
try:
    rows = [line.rstrip("\n").split("\t") for line in open(rows_file)]
except FileNotFoundError:
    rows = []
passed = failed = 0
for place, case, other, wanted, seen, verdict, _seconds in rows:
    name = f"{place}: {case} (other: {other})"
    if verdict == "pass":
        passed += 1
        print(f"PASS  {name}")
    elif verdict == "fail":
        failed += 1
        print(f"FAIL  {name}\n        expected: {wanted}\n        seen:     {seen}")
    elif verdict.startswith("known"):
        print(f"KNOWN {name}\n        expected: {wanted}\n        seen:     {seen}\n        {verdict}")
    else:
        print(f"SEEN  {name}: {seen}")
if not rows:
    print("no rows came back from the guest")
    failed += 1
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
