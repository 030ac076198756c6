#!/usr/bin/python3
"""The sweep's scaling: the 10 800-cell plan (sweep_scaling.toml) on 1, 2, 4, 8 and 14 local
workers, cells per second and efficiency against one worker; the Dask overhead per cell (the
same axes, each cell `run 0`); and the plan through a dask-scheduler and two dask-workers on
127.0.0.1 against the embedded cluster's two workers. The load average is shown before and
after: on a busy machine the figures say more about the machine than about the sweep.

    /usr/bin/python3 bench/sweep_scaling.py build [WORKERS...]

RUN=10s in the environment gives the cells that run instead of a minute: smaller cells show
Dask's cost a cell more.
"""

import csv
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PLAN = os.path.join(HERE, "sweep_scaling.toml")


def die_with_parent():
    # The cluster goes with the benchmark, however that ends.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def sweep(env, plan, out, *args):
    """Runs a sweep; (cells, seconds, cells/s, the cells' own seconds summed)."""
    result = subprocess.run([sys.executable, "-m", "orvelt.sweep", plan, "-o", out, *args],
                            env=env, capture_output=True, text=True)
    found = re.search(r"^(\d+) cells in ([\d.]+) s \(([\d.]+) cells/s\)", result.stdout, re.M)
    if result.returncode not in (0, 1) or not found:
        sys.exit(f"the sweep failed ({result.returncode}): {result.stdout}{result.stderr}")
    with open(os.path.join(out, "results.csv"), newline="") as f:
        own = sum(float(r["wall_s"]) for r in csv.DictReader(f))
    return int(found[1]), float(found[2]), float(found[3]), own


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    counts = [int(w) for w in sys.argv[2:]] or [1, 2, 4, 8, 14]
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(build), "python"))
    work = tempfile.mkdtemp(prefix="orvelt-sweep-bench-")
    plan = PLAN
    if os.environ.get("RUN"):
        plan = os.path.join(work, "plan.toml")
        with open(PLAN) as f, open(plan, "w") as out:
            out.write(f.read().replace("run 60s", "run " + os.environ["RUN"]))
    print(f"{os.cpu_count()} cores; load average {load()}")
    print(f"{'workers':>7} {'cells':>6} {'seconds':>8} {'cells/s':>9} {'efficiency':>10} "
          f"{'cell s':>8}")
    base = None
    for workers in counts:
        cells, seconds, rate, own = sweep(env, plan, os.path.join(work, f"w{workers}"),
                                          "--workers", str(workers))
        base = base or rate / workers
        print(f"{workers:>7} {cells:>6} {seconds:>8.2f} {rate:>9.1f} "
              f"{rate / workers / base:>10.2f} {own:>8.2f}")

    # The overhead: the same axes, cells that do nothing.
    with open(plan) as f:
        text = f.read()
    empty = os.path.join(work, "empty.toml")
    with open(empty, "w") as f:
        f.write(re.sub(r"template = '''.*?'''",
                       "template = '''\n# {sensor} {hz} {latency}\nrun 0\n'''", text, flags=re.S))
    for chunk in ("0", "1"):
        cells, seconds, rate, own = sweep(env, empty, os.path.join(work, f"empty{chunk}"),
                                          "--workers", "1", "--chunk", chunk)
        print(f"run 0 on 1 worker, {'default chunks' if chunk == '0' else 'a task a cell'}: "
              f"{seconds / cells * 1e3:.3f} ms a cell, of which the cell's own "
              f"{own / cells * 1e3:.3f} ms: overhead {(seconds - own) / cells * 1e3:.3f} ms")

    # Through a scheduler and two workers on 127.0.0.1.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    address = f"tcp://127.0.0.1:{port}"
    log = open(os.path.join(work, "cluster.log"), "w")
    processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                   "--dashboard-address", ":0"], env=env, stdout=log, stderr=log,
                                  preexec_fn=die_with_parent)]
    time.sleep(2)
    processes += [subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--death-timeout", "20",
                                    "--local-directory", os.path.join(work, f"dw{i}")],
                                   env=env, stdout=log, stderr=log, preexec_fn=die_with_parent)
                  for i in range(2)]
    time.sleep(4)
    try:
        _, seconds, rate, _ = sweep(env, plan, os.path.join(work, "remote"), "--scheduler",
                                    address)
        _, local_seconds, local_rate, _ = sweep(env, plan, os.path.join(work, "local2"),
                                                "--workers", "2")
        print(f"dask-scheduler and 2 dask-workers: {seconds:.2f} s, {rate:.1f} cells/s; "
              f"embedded, 2 workers: {local_seconds:.2f} s, {local_rate:.1f} cells/s")
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            p.wait(timeout=30)
        log.close()
    print(f"load average {load()}; results in {work}")


if __name__ == "__main__":
    main()
