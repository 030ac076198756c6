"""python3 -m orvelt.sweep: plans that cannot run stop before anything runs (exit 2); a
1000-cell sweep on the embedded cluster and through a dask-scheduler with two dask-workers
gives the same digests; a killed worker loses no cell; failed cells leave sessions that
orvelt-sim reruns; Ctrl-C keeps the rows. The cells are tiny (a fraction of a millisecond of
work each): what is tested is the sweep, not the sessions."""

import csv
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from orvelt.sweep import cell as sweep_cell, runner as sweep
from orvelt.sweep.plan import Plan, PlanError

BUILD = os.environ.get("ORVELT_BUILD_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

SOURCE = os.environ.get("ORVELT_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
# The README's plan: 1000 cells of 100 ms.
with open(os.path.join(SOURCE, "examples", "sweep.toml")) as f:
    THOUSAND = f.read()


def write(tmp_path, text, name="plan.toml"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def rows(out):
    with open(os.path.join(out, "results.csv"), newline="") as f:
        return list(csv.DictReader(f))


def run_sweep(*args):
    return subprocess.run([sys.executable, "-m", "orvelt.sweep", *args], env=ENV,
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("plan, message", [
    ("template = 'run {x}'\n[axes]\ny = [1]\n", "bad template: {x} is no axis"),
    ("template = 'run 1s'\n[axes]\nrate = [1]\n", "unknown axis 'rate': the template has no {rate}"),
    ("suite = 'standard'\n[axes]\nsensor = ['accel']\n", "unknown axis 'sensor'"),
    ("suite = 'extended'\n", "the one battery is \"standard\""),
    ("template = 'run 1s'\nsuite = 'standard'\n", "one of template, session or suite"),
    ("template = 'run 1s'\n[axes]\nseed = {range = [5, 1]}\n", "first <= last"),
    ("template = 'run 1s'\nscheduler = 'x'\n", "unknown key 'scheduler'"),
    ("session = 'missing.session'\n", "cannot read the session"),
    ("template = 'run 1s'\n[axes\n", "plan.toml"),
    ("template = 'run 1s'\nprofile = 'lenient'\n", "profile 'lenient': the profiles are"),
    # Axis names are placeholders and parts of paths under failed/: words only.
    ("template = 'run {a.b}'\n[axes]\n'a.b' = [1]\n", "axis 'a.b': an axis name is"),
    ("template = 'run {x[0]}'\n[axes]\n'x[0]' = [1]\n", "axis 'x[0]': an axis name is"),
    ("template = 'run 1s'\n[axes]\n'../d' = [1]\n", "axis '../d': an axis name is"),
    ("template = 'run 1s'\n[axes]\n'/abs/dir/X' = ['x']\n", "axis '/abs/dir/X': an axis"),
    ("template = 'run {d}'\n[axes]\nd = ['1 s', '1/s']\n", "make one key"),
    ("template = 'run 1s'\n", "--only: the plan has no cell nothing*"),
])
def test_a_plan_that_cannot_run_is_refused_before_anything_runs(tmp_path, plan, message):
    out = tmp_path / "out"
    result = run_sweep(write(tmp_path, plan), "-o", str(out), "--only", "nothing*")
    if "--only" not in message:
        result = run_sweep(write(tmp_path, plan), "-o", str(out))
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert not out.exists()  # nothing ran, nothing was written


def test_an_unreachable_scheduler_is_refused_before_anything_runs(tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # nothing listens here once closed
    out = tmp_path / "out"
    result = run_sweep(write(tmp_path, "template = 'configure accel 50\\nrun 1s\\n'\n"), "-o",
                       str(out), "--scheduler", f"tcp://127.0.0.1:{port}",
                       "--connect-timeout", "1s")
    assert result.returncode == 2
    assert f"cannot reach the scheduler tcp://127.0.0.1:{port}" in result.stderr
    assert not out.exists()


def test_cells_are_the_product_of_the_axes_with_seed_and_fault_applied(tmp_path):
    plan = Plan(write(tmp_path, THOUSAND))
    cells = list(plan.cells())
    assert plan.count() == len(cells) == 1000
    assert len({c.key for c in cells}) == 1000
    cell = next(c for c in cells if c.key ==
                "sensor=gyro/hz=200/latency=50ms/fault=heap-refuse-every-50/seed=3")
    assert cell.job["seed"] == 3
    assert cell.job["text"] == ("fault heap-refuse every 50\nfind gyro\nconfigure gyro 200 50ms\n"
                                 "run 100ms\n")


def test_a_plan_of_a_billion_cells_costs_nothing_until_it_runs(tmp_path):
    # Ten axes of eight values: 8^10, about 10^9 cells, counted without making them; --list
    # makes them one at a time, and a reader that stops after one line ends it quietly.
    axes = "".join(f"a{i} = [0, 1, 2, 3, 4, 5, 6, 7]\n" for i in range(10))
    plan = write(tmp_path, "template = '" + "".join(f"# {{a{i}}}\\n" for i in range(10)) +
                 "run 1s\\n'\n[axes]\n" + axes)
    assert Plan(plan).count() == 8 ** 10
    lister = subprocess.Popen(f"{sys.executable} -m orvelt.sweep {plan} --list | head -1",
                              shell=True, env=ENV, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    stdout, stderr = lister.communicate(timeout=60)
    assert stdout == "a0=0/a1=0/a2=0/a3=0/a4=0/a5=0/a6=0/a7=0/a8=0/a9=0\n"
    assert stderr == ""


def test_only_takes_globs_and_the_summary_keeps_each_axis_order(tmp_path):
    plan = write(tmp_path, "template = \"configure {sensor} {hz}\\nrun 100ms\\n\"\n[axes]\n"
                 "sensor = ['gyro', 'accel']\nhz = [200, 50, 100]\n")
    out = str(tmp_path / "out")
    result = run_sweep(plan, "-o", out, "--workers", "1", "--only", "sensor=accel/*",
                       "--only", "*/hz=200")
    assert result.returncode == 0, result.stdout + result.stderr
    assert sorted(r["key"] for r in rows(out)) == [
        "sensor=accel/hz=100", "sensor=accel/hz=200", "sensor=accel/hz=50", "sensor=gyro/hz=200"]
    by_hz = result.stdout.split("by hz:")[1].split()
    assert [by_hz[0], by_hz[7], by_hz[14]] == ["200", "50", "100"]
    assert result.stdout.index("gyro") < result.stdout.index("accel ")


def test_a_cell_that_raises_is_an_error_row_not_an_exception():
    row = sweep_cell.run("k", {"battery_key": "k", "nanoapp": None, "text": "run 1s\n",
                               "link": "sim", "seed": 1, "timeout": 1.0, "sensors": "",
                               "setup": [], "profile": "lenient"})
    assert row["status"] == "error"
    assert row["error"] == "ValueError: unknown profile 'lenient'"


def test_a_thousand_cells_on_the_embedded_cluster_then_one_again_alone(tmp_path):
    plan = write(tmp_path, THOUSAND)
    out = str(tmp_path / "out")
    result = run_sweep(plan, "-o", out, "--workers", "2")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1000 cells: 1000 passed, 0 failed, 0 errored" in result.stdout
    assert "    heap-refuse every 50" in result.stdout  # the summary by axis
    got = rows(out)
    # In the plan's order, whichever worker finished first; the workers' parts merged away.
    assert [r["key"] for r in got] == [c.key for c in Plan(plan).cells()]
    assert not os.path.exists(os.path.join(out, "parts"))
    assert {r["status"] for r in got} == {"passed"}
    assert len({r["worker"] for r in got}) == 2
    digests = {r["key"]: r["digest"] for r in got}
    # The seed makes the signals: the same cell under another seed has another stream.
    assert digests["sensor=gyro/hz=50/latency=0/fault=none/seed=1"] != \
        digests["sensor=gyro/hz=50/latency=0/fault=none/seed=2"]
    key = "sensor=accel/hz=50/latency=0/fault=none/seed=7"
    again = run_sweep(plan, "-o", str(tmp_path / "again"), "--workers", "1", "--only", key)
    assert again.returncode == 0, again.stderr
    assert [(r["key"], r["digest"]) for r in rows(str(tmp_path / "again"))] == \
        [(key, digests[key])]


def _die_with_parent():
    # A worker or scheduler goes when the test's process does, however that ends.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


@pytest.fixture
def cluster(tmp_path):
    """A dask-scheduler and two dask-workers (no nanny, one thread each) on 127.0.0.1."""
    # The scheduler takes a free port itself and says which in its file: a port picked here and
    # closed again could be taken by another test before the scheduler binds it.
    log = open(tmp_path / "cluster.log", "w")
    scheduler_file = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                  "--dashboard-address", ":0", "--scheduler-file",
                                  str(scheduler_file)], env=ENV, stdout=log, stderr=log,
                                 preexec_fn=_die_with_parent)
    deadline = time.monotonic() + 30
    address = None
    while address is None:
        try:
            address = json.loads(scheduler_file.read_text())["address"]
        except (OSError, ValueError, KeyError):  # not there yet, or not written whole
            assert scheduler.poll() is None and time.monotonic() < deadline, \
                (tmp_path / "cluster.log").read_text()
            time.sleep(0.05)
    workers = [subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--no-nanny",
                                 "--local-directory", str(tmp_path / f"w{i}")],
                                env=ENV, stdout=log, stderr=log, preexec_fn=_die_with_parent)
               for i in range(2)]
    from distributed import Client

    with Client(address, timeout="20s") as client:
        client.wait_for_workers(2, timeout=30)
    yield address, workers
    for p in [*workers, scheduler]:
        if p.poll() is None:
            p.terminate()
    for p in [*workers, scheduler]:
        p.wait(timeout=20)
    log.close()


def test_the_same_plan_through_a_scheduler_gives_the_same_digests(tmp_path, cluster):
    address, _ = cluster
    plan = write(tmp_path, THOUSAND)
    embedded = str(tmp_path / "embedded")
    assert run_sweep(plan, "-o", embedded, "--workers", "2").returncode == 0
    remote = str(tmp_path / "remote")
    result = run_sweep(plan, "-o", remote, "--scheduler", address, "--connect-timeout", "60s")
    assert result.returncode == 0, result.stdout + result.stderr
    assert {r["key"]: r["digest"] for r in rows(remote)} == \
        {r["key"]: r["digest"] for r in rows(embedded)}
    assert all(r["worker"].startswith("tcp://127.0.0.1:") for r in rows(remote))


def test_a_worker_that_cannot_run_cells_ends_the_sweep_before_any_cell(tmp_path, cluster):
    address, _ = cluster
    # A third worker without the package on its path: the sweep names it and runs nothing.
    bare = dict(os.environ)
    bare.pop("PYTHONPATH", None)
    log = open(tmp_path / "bare.log", "w")
    worker = subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--no-nanny"],
                              env=bare, stdout=log, stderr=log, cwd=str(tmp_path),
                              preexec_fn=_die_with_parent)
    try:
        from distributed import Client

        with Client(address, timeout="20s") as client:
            client.wait_for_workers(3, timeout=30)
        out = tmp_path / "out"
        result = run_sweep(write(tmp_path, THOUSAND), "-o", str(out), "--scheduler", address, "--connect-timeout", "60s")
        assert result.returncode == 2, result.stdout + result.stderr
        assert "cannot run a cell" in result.stderr and "orvelt" in result.stderr
        assert not out.exists()
    finally:
        worker.terminate()
        worker.wait(timeout=20)
        log.close()


def test_a_scheduler_without_workers_is_waited_for_then_refused(tmp_path):
    log = open(tmp_path / "scheduler.log", "w")
    scheduler_file = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                  "--dashboard-address", ":0", "--scheduler-file",
                                  str(scheduler_file)], env=ENV, stdout=log, stderr=log,
                                 preexec_fn=_die_with_parent)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                address = json.loads(scheduler_file.read_text())["address"]
                break
            except (OSError, ValueError, KeyError):
                assert scheduler.poll() is None and time.monotonic() < deadline
                time.sleep(0.05)
        out = tmp_path / "out"
        result = run_sweep(write(tmp_path, THOUSAND), "-o", str(out), "--scheduler", address, "--connect-timeout", "60s",
                           "--wait-workers", "1")
        assert result.returncode == 2, result.stdout + result.stderr
        assert "waiting up to 1 s for a worker" in result.stderr
        assert "no worker joined the scheduler in 1 s" in result.stderr
        assert not out.exists()
    finally:
        scheduler.terminate()
        scheduler.wait(timeout=20)
        log.close()


def test_a_killed_worker_loses_no_cell(tmp_path, cluster):
    address, workers = cluster
    # 200 cells of several milliseconds each, a task each: the kill lands mid-sweep.
    plan = write(tmp_path, THOUSAND.replace("run 100ms", "run 60s").replace(
        'fault = ["none", "heap-refuse every 50"]\n', "").replace("range = [1, 25]",
                                                                  "range = [1, 10]"))
    out = str(tmp_path / "out")
    process = subprocess.Popen([sys.executable, "-m", "orvelt.sweep", plan, "-o", out,
                                "--scheduler", address, "--connect-timeout", "60s", "--chunk", "1"], env=ENV,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    results = os.path.join(out, "results.csv")
    deadline = time.monotonic() + 60
    while not (os.path.exists(results) and len(open(results).readlines()) > 20):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline
        time.sleep(0.01)
    at_kill = len(open(results).readlines()) - 1
    workers[0].kill()
    stdout, stderr = process.communicate(timeout=120)
    assert process.returncode == 0, stdout + stderr
    keys = [r["key"] for r in rows(out)]
    assert len(keys) == 200 and len(set(keys)) == 200
    assert at_kill < 200  # the kill came before the end


def test_a_stalled_worker_is_removed_and_its_cells_run_elsewhere(tmp_path, cluster):
    address, workers = cluster
    # 80 cells of some tens of milliseconds, a task each; one worker stops (SIGSTOP) mid-sweep.
    # Its task's deadline passes (1 s a cell, twice, and a margin): the worker is removed and
    # the task runs on the other. Before, the sweep waited for ever for its last rows.
    plan = write(tmp_path, THOUSAND.replace("run 100ms", "run 600s").replace(
        'fault = ["none", "heap-refuse every 50"]\n', "").replace("range = [1, 25]",
                                                                  "range = [1, 4]"))
    out = str(tmp_path / "out")
    process = subprocess.Popen([sys.executable, "-m", "orvelt.sweep", plan, "-o", out,
                                "--scheduler", address, "--connect-timeout", "60s", "--chunk", "1", "--cell-timeout", "1"],
                               env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    results = os.path.join(out, "results.csv")
    try:
        deadline = time.monotonic() + 60
        while not (os.path.exists(results) and len(open(results).readlines()) > 5):
            assert process.poll() is None, process.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.01)
        workers[0].send_signal(signal.SIGSTOP)
        stdout, stderr = process.communicate(timeout=120)
    finally:
        workers[0].kill()  # a stopped process takes no SIGTERM
    assert process.returncode == 0, stdout + stderr
    assert "has not moved for" in stderr and "removed" in stderr
    keys = [r["key"] for r in rows(out)]
    assert len(keys) == 80 and len(set(keys)) == 80


def test_a_cell_past_its_deadline_is_stopped_and_an_error_that_says_so(tmp_path):
    plan = write(tmp_path, "template = \"configure accel 200\\nrun {d}\\n\"\n[axes]\n"
                 "d = ['100ms', '1000h']\n")
    out = str(tmp_path / "out")
    result = run_sweep(plan, "-o", out, "--workers", "1", "--cell-timeout", "1")
    assert result.returncode == 1, result.stdout + result.stderr
    got = {r["key"]: r for r in rows(out)}
    assert got["d=100ms"]["status"] == "passed"
    assert got["d=1000h"]["status"] == "error"
    assert "past its deadline of 1 s (--cell-timeout)" in got["d=1000h"]["error"]
    assert 0 < float(got["d=1000h"]["virtual_s"]) < 3.6e6  # stopped well before its end
    assert "--cell-timeout is a number of seconds above 0" in run_sweep(
        plan, "--cell-timeout", "0").stderr


def test_failed_cells_leave_sessions_that_orvelt_sim_reruns_and_a_suite_plan(tmp_path):
    plan = write(tmp_path, """
suite = "standard"
sensors = ["gyro", "prox"]
setup = ["sensor gyro drop 10%"]
[axes]
seed = [1, 2]
""")
    out = str(tmp_path / "out")
    result = run_sweep(plan, "-o", out, "--workers", "2")
    assert result.returncode == 1, result.stderr
    got = {r["key"]: r for r in rows(out)}
    assert len(got) == 2 * 16
    assert got["prox/on-change/seed=1"]["status"] == "passed"
    failed = got["gyro/rate/400hz/seed=2"]
    assert failed["status"] == "failed" and "event-gap" in failed["failed_checks"].split()
    session = os.path.join(out, "failed", "gyro", "rate", "400hz", "seed=2.session")
    text = open(session).read()
    assert "# rerun: orvelt-sim --seed 2 seed=2.session\n" in text
    assert "sensor gyro drop 10%\nfind gyro\nconfigure gyro 400\n" in text
    rerun = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "--seed", "2", "-q", session],
                           capture_output=True, text=True)
    assert rerun.returncode == 1 and "event-gap" in rerun.stdout
    assert not os.path.exists(os.path.join(out, "failed", "prox"))


def test_ctrl_c_stops_the_sweep_and_keeps_the_rows(tmp_path):
    plan = write(tmp_path, THOUSAND.replace("run 100ms", "run 60s"))
    out = str(tmp_path / "out")
    process = subprocess.Popen([sys.executable, "-m", "orvelt.sweep", plan, "-o", out,
                                "--workers", "2", "--chunk", "1"], env=ENV,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    results = os.path.join(out, "results.csv")
    deadline = time.monotonic() + 60
    while not (os.path.exists(results) and len(open(results).readlines()) > 5):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline
        time.sleep(0.01)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 1, stdout + stderr
    assert "interrupted;" in stderr
    kept = rows(out)
    assert 5 <= len(kept) < 1000
    assert all(r["status"] == "passed" and len(r["digest"]) == 64 for r in kept)


def test_resources_are_name_equals_amount():
    assert sweep._parse_resources("device-A1=1,gpu=2") == {"device-A1": 1, "gpu": 2}
    for bad in ["device-A1", "=1", "x=many"]:
        with pytest.raises(PlanError):
            sweep._parse_resources(bad)


@pytest.fixture
def server(tmp_path):
    path = tmp_path / "chre"
    process = subprocess.Popen([os.path.join(BUILD, "orvelt-sim"), "serve", "--socket",
                                str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 20
    while not path.exists():
        assert process.poll() is None, process.stdout.read().decode()
        assert time.monotonic() < deadline, "the server did not open its socket"
        time.sleep(0.02)
    yield path
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=20)


DEVICE = """
template = '''
find accel
configure accel {hz}
run 300ms
'''
link = "chre-socket:{path}"
device = "emu"
timeout = 5
[axes]
hz = [25, 50, 100]
"""


def test_device_cells_run_one_at_a_time_on_the_worker_that_holds_the_phone(tmp_path, server):
    plan = write(tmp_path, DEVICE.replace("{path}", str(server)))
    out = str(tmp_path / "out")
    result = run_sweep(plan, "-o", out, "--workers", "2", "--resources", "device-emu=1")
    assert result.returncode == 0, result.stdout + result.stderr
    got = rows(out)
    assert [r["key"] for r in sorted(got, key=lambda r: r["key"])] == \
        ["hz=100", "hz=25", "hz=50"]
    assert len({r["worker"] for r in got}) == 1  # the device worker alone
    # Without a worker that holds the phone its cells would wait for ever: refused.
    result = run_sweep(plan, "-o", str(tmp_path / "none"), "--workers", "1")
    assert result.returncode == 2
    assert "no worker holds the resource device-emu" in result.stderr
