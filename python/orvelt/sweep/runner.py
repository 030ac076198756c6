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
import fnmatch
import itertools
import logging
import math
import os
import shutil
import sys
import threading
import time

from .. import _core
from .cell import (COLUMNS, Task, _nanoapp, default_deadline, failed_path, failed_session,
                   lost_result, run_task, warm)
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
    """The plan's cells as (count, cells()): cells() makes them one at a time, in the plan's
    order; with --only, the cells whose keys match one of its globs (each glob must match)."""
    if plan.profile not in _core.suite_profiles():
        raise PlanError(f"profile {plan.profile!r}: the profiles are "
                        f"{', '.join(_core.suite_profiles())}")

    def battery(setup):
        found = _core.suite_cells(plan.link, _nanoapp(plan.nanoapp), timeout=plan.timeout,
                                  sensors=plan.sensors, setup=setup)
        return [(c["key"], c["text"]) for c in found]

    try:
        size = len(battery(list(plan.setup))) if plan.template is None else 1
    except (RuntimeError, ValueError) as e:
        raise PlanError(f"the battery cannot be made: {e}") from None
    count = plan.count(size)
    if count == 0:
        raise PlanError("the plan has no cells")
    if not only:
        return count, lambda: plan.cells(battery)
    # The chosen cells are few: made once, kept.
    chosen, matched = [], set()
    for cell in plan.cells(battery):
        hits = {pattern for pattern in only if fnmatch.fnmatchcase(cell.key, pattern)}
        if hits:
            chosen.append(cell)
            matched |= hits
    missing = [pattern for pattern in only if pattern not in matched]
    if missing:
        raise PlanError(f"--only: the plan has no cell {missing[0]}")
    return len(chosen), lambda: iter(chosen)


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
    """DIR/results.csv, written a row at a time, and the counts for the summary: by status and
    by each axis's value, so that a sweep of any length keeps as much as its axes hold."""

    STATUSES = ("passed", "failed", "error")

    def __init__(self, out_dir, axes):
        os.makedirs(os.path.join(out_dir, "failed"), exist_ok=True)
        self.out_dir = out_dir
        self.failed_dir = os.path.realpath(os.path.join(out_dir, "failed"))
        self.axes = axes  # name -> values, in the plan's order
        self.file = open(os.path.join(out_dir, "results.csv"), "w", newline="", encoding="utf-8")
        csv.writer(self.file).writerow(["key", *axes, *COLUMNS])
        self.file.flush()
        self.count = 0
        self.totals = dict.fromkeys(self.STATUSES, 0)
        self.by_axis = {name: {} for name in axes}  # name -> str(value) -> counts
        self.parts_dir = os.path.join(out_dir, "parts")  # rows the workers wrote themselves
        self.waiting = {}  # task index -> its result, until the tasks before it are written
        self.next = 0
        self.folders = set()  # of failed/, made already
        # Failed cells' sessions are written beside, so that the rows keep pace with the cells.
        self.writes = concurrent.futures.ThreadPoolExecutor(2)
        self.pending = []

    def add_task(self, index, chunk, result):
        """A task's result: its counts at once, its rows (lines of results.csv, or the part
        file its worker wrote) once every task before it in the plan's order is written, so
        that results.csv holds the plan's order; the failed sessions its worker did not write.
        flush() after it."""
        self.count += len(chunk)
        for status, n in zip(self.STATUSES, result["totals"]):
            self.totals[status] += n
        for name, counts in zip(self.axes, result["by_axis"]):
            mine = self.by_axis[name]
            for value, (p, f, e) in counts.items():
                c = mine.setdefault(value, dict.fromkeys(self.STATUSES, 0))
                c["passed"] += p
                c["failed"] += f
                c["error"] += e
        for i, status, error in result["unwritten"]:
            cell = chunk[i]
            path = failed_path(self.failed_dir, cell.key)
            folder = os.path.dirname(path)
            if folder not in self.folders:
                os.makedirs(folder, exist_ok=True)
                self.folders.add(folder)
            text = failed_session(cell.key, cell.job, status, error)
            self.pending.append(self.writes.submit(_write, path, text))
        self.waiting[index] = result
        while self.next in self.waiting:
            self._rows(self.waiting.pop(self.next))
            self.next += 1

    def _rows(self, result):
        if result["lines"] is not None:
            self.file.write(result["lines"])
            return
        with open(result["part"], encoding="utf-8", newline="") as part:
            shutil.copyfileobj(part, self.file)
        os.unlink(result["part"])

    def flush(self):
        self.file.flush()

    def close(self):
        # Tasks done after one that never finished (an interrupted sweep): their rows last.
        for index in sorted(self.waiting):
            self._rows(self.waiting.pop(index))
        self.file.close()
        shutil.rmtree(self.parts_dir, ignore_errors=True)
        self.writes.shutdown(wait=True)
        for write in self.pending:
            write.result()  # an error writing a session is the sweep's

    def summary(self):
        t = self.totals
        lines = [f"{self.count} cells: {t['passed']} passed, {t['failed']} failed, "
                 f"{t['error']} errored"]
        for name, values in self.axes.items():
            by = self.by_axis[name]
            lines.append(f"  by {name}:")
            for value in values:  # in the axis's order; a task counts values as text
                if str(value) in by:
                    c = by[str(value)]
                    lines.append(f"    {str(value):<24} {c['passed']:>7} passed "
                                 f"{c['failed']:>7} failed {c['error']:>7} errored")
        return "\n".join(lines)


def _chunks(cells, size):
    """The cells in tasks of size, in the plan's order, made as they are asked for."""
    while True:
        chunk = list(itertools.islice(cells, size))
        if not chunk:
            return
        yield chunk


def _list(cells):
    """--list: the keys, one a line; a reader that stops early (| head) ends it quietly."""
    try:
        for cell in cells:
            sys.stdout.write(cell.key + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader is gone: nothing more to say, and nothing to say it to at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return EXIT_PASSED


def _ready(client, args):
    """Waits (bounded) until the cluster has a worker, and checks that every worker can run a
    cell; a PlanError saying which cannot. Returns the workers' info."""
    if not client.scheduler_info()["workers"]:
        print(f"orvelt.sweep: waiting up to {args.wait_workers:g} s for a worker to join the "
              f"scheduler", file=sys.stderr)
        try:
            client.wait_for_workers(1, timeout=args.wait_workers)
        except (TimeoutError, OSError):
            raise PlanError(f"no worker joined the scheduler in {args.wait_workers:g} s "
                            f"(--wait-workers)") from None
    answers = client.run(warm, on_error="return")
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            raise PlanError(f"worker {worker} cannot run a cell: {type(answer).__name__}: "
                            f"{answer} (is the orvelt package importable there?)")
    return client.scheduler_info()["workers"]


async def _remove_worker(address, dask_scheduler=None):
    # The scheduler forgets the worker and hands its tasks to others, whether or not it answers.
    await dask_scheduler.remove_worker(address, stimulus_id=f"orvelt-sweep-stalled-{time.time()}",
                                       close=True)


class Stalls:
    """Watches the workers from the sweep's process: a worker whose tasks have not moved for
    longer than the longest of them may take (each cell's deadline, twice, and a margin) is
    stalled (a process stopped or stuck where its cells' own deadline cannot reach), and is
    removed from the cluster so that its tasks run elsewhere. A task whose worker stalls twice
    is given up on: cancelled, its cells errors that say why."""

    MARGIN_S = 5.0

    def __init__(self, client, limits, futures_by_key):
        self.client = client
        self.limits = limits  # task key -> seconds its worker may stay on it
        self.futures_by_key = futures_by_key
        self.seen = {}  # worker -> (its processing keys, since when)
        self.stalls = {}  # task key -> [workers that stalled on it]
        self.given_up = {}  # task key -> the reason
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._watch, name="orvelt-sweep-stalls",
                                       daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)

    def _watch(self):
        while not self.stopping.wait(1.0):
            try:
                processing = self.client.processing()
            except Exception:  # noqa: BLE001 - a cluster going away ends the sweep, not this
                return
            now = time.monotonic()
            for worker, keys in processing.items():
                keys = frozenset(keys)
                held, since = self.seen.get(worker, (None, now))
                if keys != held:
                    self.seen[worker] = (keys, now)
                    continue
                limit = max((self.limits.get(k, 0.0) for k in keys), default=0.0)
                if keys and now - since > limit:
                    self._stalled(worker, keys, limit)
                    self.seen.pop(worker, None)

    def _stalled(self, worker, keys, limit):
        print(f"orvelt.sweep: worker {worker} has not moved for {limit:.0f} s: removed, its "
              f"tasks go to others", file=sys.stderr)
        for key in keys:
            self.stalls.setdefault(key, []).append(worker)
            if len(self.stalls[key]) >= 2 and key not in self.given_up:
                self.given_up[key] = (f"its worker stalled twice, past {limit:.0f} s "
                                      f"(on {', '.join(self.stalls[key])})")
                future = self.futures_by_key.get(key)
                if future is not None:
                    self.client.cancel([future])
        try:
            self.client.run_on_scheduler(_remove_worker, worker)
        except Exception as e:  # noqa: BLE001 - said, and the sweep goes on with the others
            print(f"orvelt.sweep: cannot remove worker {worker}: {e}", file=sys.stderr)

    def reason(self, key):
        return self.given_up.get(key)


def _close(client, cluster):
    client.close()
    if cluster is not None:
        cluster.close()


def sweep(args):
    try:
        plan = Plan(args.plan)
        resources = _parse_resources(args.resources)
        count, cells = _cells(plan, args.only)
    except PlanError as e:
        print(f"orvelt.sweep: {e}", file=sys.stderr)
        return EXIT_UNUSABLE
    if args.list:
        return _list(cells())
    try:
        client, cluster = _client(args, resources)
    except PlanError as e:
        print(f"orvelt.sweep: {e}", file=sys.stderr)
        return EXIT_UNUSABLE
    from distributed import as_completed
    from tqdm import tqdm

    try:
        info = _ready(client, args)
    except PlanError as e:
        print(f"orvelt.sweep: {e}", file=sys.stderr)
        _close(client, cluster)
        return EXIT_UNUSABLE
    workers = max(1, len(info))
    task_resources = {f"device-{plan.device}": 1} if plan.device else None
    if task_resources and not any(w.get("resources", {}).get(f"device-{plan.device}", 0) >= 1
                                  for w in info.values()):
        # Its cells would wait for ever.
        print(f"orvelt.sweep: no worker holds the resource device-{plan.device} (dask-worker "
              f"--resources \"device-{plan.device}=1\", or --resources here)", file=sys.stderr)
        _close(client, cluster)
        return EXIT_UNUSABLE
    # A device cell runs in real time: one a task, for the progress; simulated cells are so
    # quick that tasks of several keep Dask's cost per cell small.
    size = args.chunk or (1 if plan.device else
                          max(1, min(50, math.ceil(count / (workers * 8)))))
    results = Results(args.out, plan.axes)
    began = time.monotonic()
    status = EXIT_PASSED
    progress = tqdm(total=count, unit="cell", disable=not sys.stderr.isatty())
    # The embedded cluster's workers share this machine's folders: they write the failed
    # sessions themselves.
    failed_dir = results.failed_dir if cluster else None
    parts_dir = None
    if cluster:
        parts_dir = os.path.realpath(results.parts_dir)
        os.makedirs(parts_dir, exist_ok=True)
    chunks = _chunks(cells(), size)
    # Tasks in flight are bounded (a few a worker), so that a plan of any size holds only
    # those in memory; each one done is replaced by the next.
    window = workers * 4
    futures = {}
    submitted = 0
    limits = {}
    by_key = {}
    stalls = Stalls(client, limits, by_key)

    def submit(chunk):
        nonlocal submitted
        key = f"cells-{submitted}"
        limits[key] = Stalls.MARGIN_S + 2 * sum(
            args.cell_timeout or default_deadline(c.job.get("session")) for c in chunk)
        part = os.path.join(parts_dir, f"{submitted}.csv") if parts_dir else None
        future = client.submit(run_task, Task([(c.key, c.job) for c in chunk], failed_dir,
                                              args.cell_timeout, part),
                               key=key, pure=False, resources=task_resources)
        futures[future] = (submitted, chunk)
        submitted += 1
        by_key[key] = future
        return future

    try:
        pending = as_completed([submit(c) for c in itertools.islice(chunks, window)])
        stalls.start()
        for future in pending:
            index, chunk = futures.pop(future)
            limits.pop(future.key, None)
            by_key.pop(future.key, None)
            try:
                result = future.result()
            except (KeyboardInterrupt, SystemExit):
                raise
            except BaseException as e:  # noqa: BLE001 - a task lost or given up on (cancelled)
                result = lost_result([(c.key, c.job) for c in chunk],
                                     stalls.reason(future.key) or f"{type(e).__name__}: {e}")
            if result["lines"] is None and not os.path.exists(result["part"]):
                result = lost_result([(c.key, c.job) for c in chunk],
                                     f"its worker's rows are missing: {result['part']}")
            results.add_task(index, chunk, result)
            if result["totals"][0] != len(chunk):
                status = EXIT_FAILED
            results.flush()
            progress.update(len(chunk))
            following = next(chunks, None)
            if following is not None:
                pending.add(submit(following))
    except KeyboardInterrupt:
        status = EXIT_FAILED
        print(f"\norvelt.sweep: interrupted; {results.count} of {count} cells in "
              f"{os.path.join(args.out, 'results.csv')}", file=sys.stderr)
        client.cancel([f for f in futures])
    finally:
        stalls.stop()
        progress.close()
        results.close()
        _close(client, cluster)
    wall = time.monotonic() - began
    from ..report.html import write_sweep_page  # the page, once every row is in

    write_sweep_page(args.out)
    print(results.summary())
    print(f"{results.count} cells in {wall:.2f} s ({results.count / wall:.1f} cells/s) "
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
    parser.add_argument("--only", action="append", default=[], metavar="GLOB",
                        help="run only the cells whose keys match (repeatable), e.g. "
                             "'sensor=gyro/*'")
    parser.add_argument("--wait-workers", type=float, default=60.0, metavar="SECONDS",
                        help="how long to wait for a scheduler's first worker (default "
                             "%(default)g s)")
    parser.add_argument("--chunk", type=int, default=0,
                        help="cells per Dask task (default: enough tasks for 8 a worker, at "
                             "most 50 cells each)")
    parser.add_argument("--cell-timeout", type=float, default=None, metavar="SECONDS",
                        help="a cell still running after this much real time is stopped and is "
                             "an error (default: a minute plus twice its runs' durations)")
    parser.add_argument("--list", action="store_true", help="print the cells' keys and exit")
    args = parser.parse_args(argv)
    if args.workers < 1 or args.chunk < 0 or args.wait_workers < 0:
        parser.error("--workers is at least 1, --chunk and --wait-workers at least 0")
    if args.cell_timeout is not None and not args.cell_timeout > 0:
        parser.error("--cell-timeout is a number of seconds above 0")
    return sweep(args)


if __name__ == "__main__":
    sys.exit(main())
