"""What a sweep's worker runs: one cell in a fresh session, as a result row. Importable by any
Dask worker that has the orvelt package; it imports neither numpy nor pandas."""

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
    [(name, ok, detail)], figures, digest, worker, wall_s, virtual_s, error. A cell that
    raises is an error row with its message, never an exception."""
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
    return row


def run_many(cells):
    """Runs [(key, spec)] in turn: a task of several small cells."""
    return [run(key, spec) for key, spec in cells]
