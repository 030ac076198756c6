"""What a sweep's worker runs: one cell in a fresh session, as a result row. Importable by any
Dask worker that has the orvelt package; it imports neither numpy nor pandas."""

import csv
import io
import json
import os
import threading
import time

from . import _core

# The simulated runtime is one per process: cells of one worker process run one at a time,
# whatever its thread count.
_one_at_a_time = threading.Lock()


def _nanoapp(named):
    if named:
        return named
    packaged = os.path.join(os.path.dirname(os.path.abspath(__file__)), "orvelt.so")
    return os.environ.get("ORVELT_NANOAPP") or (
        packaged if os.path.exists(packaged) else _core.DEFAULT_NANOAPP)


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return f"pid {os.getpid()}"


def run(key, spec):
    """Runs the cell and returns its row: key, status (passed, failed or error), checks
    [(name, ok, detail, value, limit, unit)] (and as failed_checks and checks_json), figures, digest, worker,
    wall_s, virtual_s, error. A cell that raises is an error row with its message, never an
    exception."""
    began = time.monotonic()
    row = {"key": key, "checks": [], "figures": [], "digest": "", "virtual_s": 0.0, "error": ""}
    with _one_at_a_time:
        try:
            result = _core.run_cell(spec["battery_key"], _nanoapp(spec["nanoapp"]),
                                    text=spec["text"], link=spec["link"], seed=spec["seed"],
                                    timeout=spec["timeout"], sensors=spec["sensors"],
                                    setup=spec["setup"], profile=spec["profile"])
            row["checks"] = [tuple(c) for c in result["checks"]]
            row["figures"] = result["figures"]
            row["digest"] = result["digest"]
            row["virtual_s"] = result["virtual_ns"] / 1e9
            row["error"] = result["error"]
            row["status"] = ("passed" if result["passed"] else
                             "error" if result["error"] else "failed")
        except Exception as e:  # noqa: BLE001 - every failure of a cell is its row's
            row["status"] = "error"
            row["error"] = f"{type(e).__name__}: {e}"
    row["worker"] = _worker_name()
    row["wall_s"] = time.monotonic() - began
    # What the results' row needs, made here rather than in the one process that writes them.
    row["failed_checks"] = " ".join(c[0] for c in row["checks"] if not c[1])
    row["checks_json"] = json.dumps([
        {"check": n, "passed": ok, "value": value, "limit": limit, "unit": unit, "detail": d}
        for n, ok, d, value, limit, unit in row["checks"]])
    return row


class Task:
    """A task's cells, [(key, spec)]: one object, which Dask passes on without looking into
    each cell's spec for futures."""

    __slots__ = ("cells",)

    def __init__(self, cells):
        self.cells = cells

    def __getstate__(self):
        return self.cells

    def __setstate__(self, cells):
        self.cells = cells


COLUMNS = ["status", "failed_checks", "checks", "digest", "worker", "wall_s", "virtual_s",
           "error"]


def csv_line(key, axis_values, row):
    """A row of results.csv: the key, the axes' values, then COLUMNS."""
    out = io.StringIO()
    csv.writer(out).writerow([key, *axis_values, row["status"], row["failed_checks"],
                              row["checks_json"], row["digest"], row["worker"],
                              f"{row['wall_s']:.6f}", f"{row['virtual_s']:.6f}", row["error"]])
    return out.getvalue()


def run_task(task):
    """Runs a task's cells in turn: [(status, error, the row as a line of results.csv)], made
    here so that the one process that writes every row has little to do for each."""
    out = []
    for key, spec in task.cells:
        row = run(key, spec)
        out.append((row["status"], row["error"], csv_line(key, spec["axis_values"], row)))
    return out
