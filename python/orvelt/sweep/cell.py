"""What a sweep's worker runs: one cell in a fresh session, as a result row. Importable by any
Dask worker that has the orvelt package; it imports neither numpy nor pandas."""

import csv
import io
import json
import os
import re
import threading
import time

from .. import _core

# The simulated runtime is one per process: cells of one worker process run one at a time,
# whatever its thread count.
_one_at_a_time = threading.Lock()


def _nanoapp(named):
    if named:
        return named
    packaged = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "orvelt.so")
    return os.environ.get("ORVELT_NANOAPP") or (
        packaged if os.path.exists(packaged) else _core.DEFAULT_NANOAPP)


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return f"pid {os.getpid()}"


_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}
_RUN = re.compile(r"^\s*run\s+([0-9.]+)(ns|us|ms|s|m|h)?\s*(#.*)?$", re.MULTILINE)


def default_deadline(text):
    """A cell's deadline in real time when the sweep names none: a minute, plus twice the
    virtual time its runs ask for (a device runs in real time; the simulator far faster)."""
    total = 0.0
    for number, unit, _ in _RUN.findall(text or ""):
        try:
            total += float(number) * _UNITS[unit or "s"]
        except ValueError:
            pass  # not a duration: the session's own line reports it
    return 60.0 + 2.0 * total


def run(key, job, deadline=None):
    """Runs the cell and returns its row: key, status (passed, failed or error), checks
    [(name, ok, detail, value, limit, unit)] (and as failed_checks and checks_json), figures,
    digest, worker, wall_s, virtual_s, error. A cell that raises is an error row with its
    message, never an exception; one still running past deadline seconds (default: from its
    runs' durations) is stopped, an error row that says so."""
    if deadline is None:
        deadline = default_deadline(job.get("session") or job.get("text"))
    began = time.monotonic()
    row = {"key": key, "checks": [], "figures": [], "digest": "", "virtual_s": 0.0, "error": ""}
    with _one_at_a_time:
        try:
            result = _core.run_cell(job["battery_key"], _nanoapp(job["nanoapp"]),
                                    text=job["text"], link=job["link"], seed=job["seed"],
                                    timeout=job["timeout"], sensors=job["sensors"],
                                    setup=job["setup"], profile=job["profile"],
                                    deadline=deadline)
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


def warm():
    """Loads what a cell needs on a worker before the sweep's clock starts."""
    return _core.__version__


def failed_session(key, job, status, error):
    """A failed cell's session file: what became of it and how to rerun it, then its lines."""
    return (f"# sweep cell {key}: {status}{' (' + error + ')' if error else ''}\n"
            f"# rerun: orvelt-sim --seed {job['seed']} {os.path.basename(key)}.session\n"
            f"{job['session']}")


_made = set()  # folders of failed sessions this process has made


def failed_path(failed_dir, key):
    """Where a failed cell's session goes: failed_dir/KEY.session, never outside failed_dir
    (the plan's names are checked; this holds whatever a key is made of)."""
    root = os.path.realpath(failed_dir)
    path = os.path.realpath(os.path.join(root, key + ".session"))
    if os.path.commonpath([root, path]) != root:
        raise ValueError(f"the cell {key!r} would write outside {root}")
    return path


def write_failed(failed_dir, key, job, status, error):
    path = failed_path(failed_dir, key)
    folder = os.path.dirname(path)
    if folder not in _made:
        os.makedirs(folder, exist_ok=True)
        _made.add(folder)
    with open(path, "w", encoding="utf-8") as f:
        f.write(failed_session(key, job, status, error))


class Task:
    """A task's cells, [(key, job)], where failed cells' sessions go when the worker shares the
    sweep's folder (None: the sweep writes them), and each cell's deadline (None: from its
    runs): one object, which Dask passes on without looking into each cell's job for futures."""

    __slots__ = ("cells", "failed_dir", "deadline")

    def __init__(self, cells, failed_dir=None, deadline=None):
        self.cells = cells
        self.failed_dir = failed_dir
        self.deadline = deadline

    def __getstate__(self):
        return (self.cells, self.failed_dir, self.deadline)

    def __setstate__(self, state):
        self.cells, self.failed_dir, self.deadline = state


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
    """Runs a task's cells in turn: [(status, error, the row as a line of results.csv,
    whether its failed session was written)], made here so that the one process that writes
    every row has little to do for each."""
    out = []
    for key, job in task.cells:
        row = run(key, job, task.deadline)
        written = False
        if row["status"] != "passed" and task.failed_dir is not None:
            write_failed(task.failed_dir, key, job, row["status"], row["error"])
            written = True
        out.append((row["status"], row["error"], csv_line(key, job["axis_values"], row),
                    written))
    return out
