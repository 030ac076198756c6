"""Sessions by the thousand on Dask: python3 -m orvelt.sweep PLAN [-o DIR].

The plan's cells (plan.py) are Dask tasks: on an embedded cluster of worker processes on
this machine, or with --scheduler tcp://HOST:PORT on a running one (dask-scheduler and
dask-worker, each worker with --nthreads 1). Each cell runs in a fresh session in a worker
process; rows stream into DIR/results.csv as cells finish, each failed cell's session goes to
DIR/failed/KEY.session, and a summary by axis ends the run; DIR/report.html is the page a
browser shows of the results (orvelt.report.html).

Exit status: 0 every cell passed; 1 a cell failed or errored, or the sweep was interrupted;
2 a plan that cannot run (said before anything runs).
"""

import argparse
import concurrent.futures
import csv
import logging
import math
import os
import sys
import time

from .. import _core
from .cell import COLUMNS, Task, _nanoapp, csv_line, failed_session, run_task, warm
from .plan import Plan, PlanError

EXIT_PASSED, EXIT_FAILED, EXIT_UNUSABLE = 0, 1, 2


def _parse_resources(text):
    """device-SERIAL=1,other=2 as a dict."""
    out = {}
    for part in filter(None, (text or "").split(",")):
        name, sep, amount = part.partition("=")
        try:
            out[name.strip()] = float(amount)
        except ValueError:
            sep = ""
        if not sep or not name.strip():
            raise PlanError(f"--resources: {part!r} is not NAME=AMOUNT")
    return out


def _cells(plan, only):
    if plan.profile not in _core.suite_profiles():
        raise PlanError(f"profile {plan.profile!r}: the profiles are "
                        f"{', '.join(_core.suite_profiles())}")

    def battery(setup):
        cells = _core.suite_cells(plan.link, _nanoapp(plan.nanoapp), timeout=plan.timeout,
                                  sensors=plan.sensors, setup=setup)
        return [(c["key"], c["text"]) for c in cells]

    try:
        cells = plan.cells(battery)
    except (RuntimeError, ValueError) as e:
        raise PlanError(f"the battery cannot be made: {e}") from None
    if only:
        chosen = [c for c in cells if c.key in set(only)]
        missing = sorted(set(only) - {c.key for c in chosen})
        if missing:
            raise PlanError(f"--only: the plan has no cell {missing[0]}")
        cells = chosen
    if not cells:
        raise PlanError("the plan has no cells")
    return cells


def _client(args, resources):
    """The Dask client, on the scheduler named or an embedded cluster."""
    from distributed import Client

    if args.scheduler:
        try:
            return Client(args.scheduler, timeout=args.connect_timeout), None
        except (OSError, TimeoutError) as e:
            raise PlanError(f"cannot reach the scheduler {args.scheduler}: {e}") from None
    from distributed import Nanny, Scheduler, SpecCluster

    # One thread a worker: the simulated runtime is one per process. No dashboards.
    options = {"nthreads": 1, "silence_logs": logging.WARNING, "dashboard": False}
    workers = {f"cells-{i}": {"cls": Nanny, "options": dict(options)} for i in range(args.workers)}
    if resources:
        # The worker that has the phone: device cells run on it, one at a time.
        workers["device"] = {"cls": Nanny, "options": dict(options, resources=resources)}
    cluster = SpecCluster(workers=workers, silence_logs=40,
                          scheduler={"cls": Scheduler, "options": {"dashboard_address": None}})
    return Client(cluster), cluster


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Results:
    """DIR/results.csv, written a row at a time, and the counts for the summary."""

    def __init__(self, out_dir, axes):
        os.makedirs(os.path.join(out_dir, "failed"), exist_ok=True)
        self.out_dir = out_dir
        self.axes = axes
        self.file = open(os.path.join(out_dir, "results.csv"), "w", newline="", encoding="utf-8")
        csv.writer(self.file).writerow(["key", *axes, *COLUMNS])
        self.file.flush()
        self.rows = []
        self.folders = set()  # of failed/, made already
        # Failed cells' sessions are written beside, so that the rows keep pace with the cells.
        self.writes = concurrent.futures.ThreadPoolExecutor(2)
        self.pending = []

    def add(self, cell, status, error, line, written):
        """Writes a cell's row (a line of results.csv) and, unless written, its failed
        session; flush() after a task's rows."""
        self.file.write(line)
        self.rows.append((cell, status))
        if status != "passed" and not written:
            path = os.path.join(self.out_dir, "failed", cell.key + ".session")
            folder = os.path.dirname(path)
            if folder not in self.folders:
                os.makedirs(folder, exist_ok=True)
                self.folders.add(folder)
            text = failed_session(cell.key, cell.job, status, error)
            self.pending.append(self.writes.submit(_write, path, text))

    def flush(self):
        self.file.flush()

    def close(self):
        self.file.close()
        self.writes.shutdown(wait=True)
        for write in self.pending:
            write.result()  # an error writing a session is the sweep's

    def summary(self):
        counts = {"passed": 0, "failed": 0, "error": 0}
        for _, status in self.rows:
            counts[status] += 1
        lines = [f"{len(self.rows)} cells: {counts['passed']} passed, {counts['failed']} failed, "
                 f"{counts['error']} errored"]
        for axis in self.axes:
            by = {}
            for cell, status in self.rows:
                by.setdefault(cell.axes[axis], {"passed": 0, "failed": 0, "error": 0})[status] += 1
            lines.append(f"  by {axis}:")
            for value, c in by.items():
                lines.append(f"    {str(value):<24} {c['passed']:>7} passed {c['failed']:>7} "
                             f"failed {c['error']:>7} errored")
        return "\n".join(lines)


def _chunks(cells, size):
    """Tasks of size cells, each taking every n-th cell: neighbouring cells differ in one axis
    only and often cost alike, so strided tasks cost alike and no worker is left with the
    dearest ones at the end."""
    count = math.ceil(len(cells) / size)
    return [cells[i::count] for i in range(count)]


def sweep(args):
    try:
        plan = Plan(args.plan)
        resources = _parse_resources(args.resources)
        cells = _cells(plan, args.only)
    except PlanError as e:
        print(f"orvelt.sweep: {e}", file=sys.stderr)
        return EXIT_UNUSABLE
    if args.list:
        for cell in cells:
            print(cell.key)
        return EXIT_PASSED
    try:
        client, cluster = _client(args, resources)
    except PlanError as e:
        print(f"orvelt.sweep: {e}", file=sys.stderr)
        return EXIT_UNUSABLE
    from distributed import as_completed
    from tqdm import tqdm

    info = client.scheduler_info()["workers"]
    workers = max(1, len(info))
    task_resources = {f"device-{plan.device}": 1} if plan.device else None
    if task_resources and not any(w.get("resources", {}).get(f"device-{plan.device}", 0) >= 1
                                  for w in info.values()):
        # Its cells would wait for ever.
        print(f"orvelt.sweep: no worker holds the resource device-{plan.device} (dask-worker "
              f"--resources \"device-{plan.device}=1\", or --resources here)", file=sys.stderr)
        client.close()
        if cluster is not None:
            cluster.close()
        return EXIT_UNUSABLE
    # A device cell runs in real time: one a task, for the progress; simulated cells are so
    # quick that tasks of several keep Dask's cost per cell small.
    size = args.chunk or (1 if plan.device else
                          max(1, min(50, math.ceil(len(cells) / (workers * 8)))))
    results = Results(args.out, list(plan.axes))
    client.run(warm)  # every worker has imported the engine before the clock starts
    began = time.monotonic()
    status = EXIT_PASSED
    progress = tqdm(total=len(cells), unit="cell", disable=not sys.stderr.isatty())
    futures = {}
    try:
        chunks = _chunks(cells, size)
        # The embedded cluster's workers share this machine's folders: they write the failed
        # sessions themselves.
        failed_dir = os.path.abspath(os.path.join(args.out, "failed")) if cluster else None
        submitted = client.map(run_task,
                               [Task([(c.key, c.job) for c in chunk], failed_dir)
                                for chunk in chunks],
                               key=[f"cells-{i}" for i in range(len(chunks))], pure=False,
                               resources=task_resources)
        futures = dict(zip(submitted, chunks))
        for future in as_completed(futures):
            chunk = futures.pop(future)
            try:
                rows = future.result()
            except Exception as e:  # noqa: BLE001 - a task lost for good: its cells are errors
                lost = {"status": "error", "failed_checks": "", "checks_json": "[]",
                        "digest": "", "worker": "", "wall_s": 0.0, "virtual_s": 0.0,
                        "error": f"{type(e).__name__}: {e}"}
                rows = [("error", lost["error"], csv_line(c.key, c.job["axis_values"], lost),
                         False) for c in chunk]
            for cell, (cell_status, error, line, written) in zip(chunk, rows):
                results.add(cell, cell_status, error, line, written)
                if cell_status != "passed":
                    status = EXIT_FAILED
            results.flush()
            progress.update(len(rows))
    except KeyboardInterrupt:
        status = EXIT_FAILED
        print(f"\norvelt.sweep: interrupted; {len(results.rows)} of {len(cells)} cells in "
              f"{os.path.join(args.out, 'results.csv')}", file=sys.stderr)
        client.cancel(list(futures))
    finally:
        progress.close()
        results.close()
        client.close()
        if cluster is not None:
            cluster.close()
    wall = time.monotonic() - began
    from ..report.html import write_sweep_page  # the page, once every row is in

    write_sweep_page(args.out)
    print(results.summary())
    print(f"{len(results.rows)} cells in {wall:.2f} s ({len(results.rows) / wall:.1f} cells/s) "
          f"on {workers} workers")
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m orvelt.sweep",
        description="Runs a plan's cells (the product of its axes) as Dask tasks, a fresh "
                    "session each, and streams a row per cell into DIR/results.csv.",
        epilog="Exit status: 0 every cell passed, 1 a cell failed or errored or the sweep was "
               "interrupted, 2 a plan that cannot run.")
    parser.add_argument("plan", help="the plan, a TOML file")
    parser.add_argument("-o", "--out", default="sweep-results",
                        help="folder for results.csv and failed/ (default %(default)s)")
    parser.add_argument("--scheduler", help="a running Dask scheduler, tcp://HOST:PORT")
    parser.add_argument("--connect-timeout", default="10s", help=argparse.SUPPRESS)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the embedded cluster (default: one a core)")
    parser.add_argument("--resources", default="",
                        help="embedded cluster: one more worker holding these, e.g. "
                             "device-SERIAL=1, for the plan's device cells")
    parser.add_argument("--only", action="append", default=[], metavar="KEY",
                        help="run only this cell (repeatable)")
    parser.add_argument("--chunk", type=int, default=0,
                        help="cells per Dask task (default: enough tasks for 8 a worker, at "
                             "most 50 cells each)")
    parser.add_argument("--list", action="store_true", help="print the cells' keys and exit")
    args = parser.parse_args(argv)
    if args.workers < 1 or args.chunk < 0:
        parser.error("--workers is at least 1 and --chunk at least 0")
    return sweep(args)


if __name__ == "__main__":
    sys.exit(main())
