"""A sparse source: a large file that is mostly holes, copied by LANXFER and by
cp, beside a dense file of the same size copied by LANXFER. What counts is
whether the copy keeps the holes (its allocated blocks) and what the holes
cost in time against the same size of real data."""
import os

from . import data, proc, report

SPARSE_CP = "cp --preserve=timestamps"
DENSE = "lanxfer, a dense file of that size"


def run_case(lanxfer, root, size, extents, extent_size, rounds, log):
    """Gives, for report.Table.add_sparse: every command's seconds by round,
    the commands that failed, the source's allocated bytes, and for each copy
    its allocated bytes and whether it holds the source's bytes."""
    sparse, dense = os.path.join(root, "sparse"), os.path.join(root, "dense")
    copy, dense_copy = os.path.join(root, "sparse-copy"), os.path.join(root, "dense-copy")
    for path in (sparse, dense, copy, dense_copy):
        data.clear(path)
    data.make_sparse(sparse, size, extents, extent_size)
    data.make_file(dense, size)
    os.sync()
    rows = [
        (report.NULL, [lanxfer, sparse, copy], sparse, copy),
        (SPARSE_CP, ["/usr/bin/cp", "--preserve=timestamps", sparse, copy], sparse, copy),
        (DENSE, [lanxfer, dense, dense_copy], dense, dense_copy),
    ]
    times = {label: [] for label, _, _, _ in rows}
    failed, copies = set(), {}
    try:
        for r in range(rounds):
            order = rows[r % len(rows):] + rows[: r % len(rows)]
            for label, argv, source, destination in order:
                data.clear(destination)
                os.sync()
                run = proc.run_null(argv)
                times[label].append(run.wall)
                if run.status != 0:
                    failed.add(label)
                elif r == 0:
                    # Once, outside the timing: the holes a copy kept, and its bytes.
                    equal = data.same_bytes(source, destination)
                    dated = os.stat(source).st_mtime_ns == os.stat(destination).st_mtime_ns
                    copies[label] = (data.allocated_bytes(destination), equal)
                    if not (equal and dated):
                        failed.add(label)
            log(f"  sparse file: round {r + 1}/{rounds} done")
        source_allocated = data.allocated_bytes(sparse)
    finally:
        for path in (sparse, dense, copy, dense_copy):
            data.clear(path)
    return {"times": times, "failed": failed, "dense": DENSE,
            "source_allocated": source_allocated, "copies": copies}
