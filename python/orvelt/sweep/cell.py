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

    __slots__ = ("cells", "failed_dir", "deadline", "part")

    def __init__(self, cells, failed_dir=None, deadline=None, part=None):
        self.cells = cells
        self.failed_dir = failed_dir
        self.deadline = deadline
        self.part = part  # where the worker writes the task's rows, sharing the sweep's folder

    def __getstate__(self):
        return (self.cells, self.failed_dir, self.deadline, self.part)

    def __setstate__(self, state):
        self.cells, self.failed_dir, self.deadline, self.part = state


COLUMNS = ["status", "failed_checks", "checks", "digest", "worker", "wall_s", "virtual_s",
           "error"]


def csv_line(key, axis_values, row):
    """A row of results.csv: the key, the axes' values, then COLUMNS."""
    out = io.StringIO()
    csv.writer(out).writerow([key, *axis_values, row["status"], row["failed_checks"],
                              row["checks_json"], row["digest"], row["worker"],
                              f"{row['wall_s']:.6f}", f"{row['virtual_s']:.6f}", row["error"]])
    return out.getvalue()


_STATUS_INDEX = {"passed": 0, "failed": 1, "error": 2}


def task_result(jobs, rows, written):
    """What a task hands back to the sweep: its rows as one text of results.csv lines, the
    counts by status and by each axis's value, and the failed cells whose sessions the sweep
    must write itself (their index in the task, status, error). The sweep's one process then
    does a few things a task, not a cell."""
    totals = [0, 0, 0]
    by_axis = [{} for _ in (jobs[0]["axis_values"] if jobs else [])]
    lines = []
    unwritten = []
    for i, (key, job, row) in enumerate(rows):
        status = _STATUS_INDEX[row["status"]]
        totals[status] += 1
        for counts, value in zip(by_axis, job["axis_values"]):
            counts.setdefault(value, [0, 0, 0])[status] += 1
        lines.append(csv_line(key, job["axis_values"], row))
        if status != 0 and not written[i]:
            unwritten.append((i, row["status"], row["error"]))
    return {"lines": "".join(lines), "totals": totals, "by_axis": by_axis,
            "unwritten": unwritten}


def lost_result(cells, error):
    """The result of a task lost for good or given up on: each of its cells an error with the
    reason."""
    row = {"status": "error", "failed_checks": "", "checks_json": "[]", "digest": "",
           "worker": "", "wall_s": 0.0, "virtual_s": 0.0, "error": error}
    return task_result([job for _, job in cells], [(key, job, row) for key, job in cells],
                       [False] * len(cells))


def run_task(task):
    """Runs a task's cells in turn and returns task_result() of them; each failed cell's
    session, and the rows themselves (task.part; the result's lines are then None), are
    written here when the worker shares the sweep's folder, so that they never cross the
    cluster to the sweep's one process."""
    rows, written = [], []
    for key, job in task.cells:
        row = run(key, job, task.deadline)
        done = False
        if row["status"] != "passed" and task.failed_dir is not None:
            write_failed(task.failed_dir, key, job, row["status"], row["error"])
            done = True
        rows.append((key, job, row))
        written.append(done)
    result = task_result([job for _, job in task.cells], rows, written)
    if task.part is not None:
        with open(task.part + ".tmp", "w", newline="", encoding="utf-8") as f:
            f.write(result["lines"])
        os.replace(task.part + ".tmp", task.part)  # whole, or absent if the task was lost
        result["lines"] = None
        result["part"] = task.part
    return result
