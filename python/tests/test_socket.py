"""orvelt.Session over the daemon's host socket, against `orvelt-sim serve` in another process:
the same verbs and frames as in process, in real time."""

import os
import signal
import subprocess
import threading
import time

import pytest

import orvelt
from orvelt import report

BUILD = os.environ.get("ORVELT_BUILD_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))


@pytest.fixture
def server(tmp_path):
    path = tmp_path / "chre"
    process = subprocess.Popen([os.path.join(BUILD, "orvelt-sim"), "serve", "--daemon-faithful",
                                "--socket", str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 20
    while not path.exists():
        assert process.poll() is None, process.stdout.read().decode()
        assert time.monotonic() < deadline, "the server did not open its socket"
        time.sleep(0.02)
    yield path
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=20)


def test_a_session_over_the_socket(server):
    with orvelt.Session(link=f"chre-socket:{server}", timeout=5) as s:
        assert "ORVELT" in s.description or "2054415256000040" in s.description.upper()
        assert s.sensors() == []  # a device link has no simulator behind it
        found = s.find("accel")
        assert (found.rc, found.sensorHandle) == (0, 1001)
        assert s.configure("accel", hz=50, latency="100ms").rc == 0
        s.run("600ms")
        samples = s.samples("accel")
        assert len(samples) >= 10
        assert (samples["t_ns"].diff().dropna() == 20_000_000).all()
        assert (samples["recv_ns"] >= samples["t_ns"]).all()  # the device's clock for both
        assert s.summary()["accel"].received == len(samples)
        assert s.release("accel").rc == 0
        # The report's times count from the session's start, on the device's clock.
        assert s.start_ns > 0
        axes = [ax for ax in report.sensor_figure(s, "accel").axes if ax.axison]
        assert 0 <= axes[0].get_lines()[0].get_xdata().min() < 1
        with pytest.raises(ValueError, match="only a simulated world"):
            s.refuse_allocation(1)


def test_nothing_answers_on_the_path(tmp_path):
    with pytest.raises(orvelt.SessionError, match=str(tmp_path / "none")):
        orvelt.Session(link=f"chre-socket:{tmp_path / 'none'}", timeout=0.2)
    for below_a_millisecond in (0, 0.0001, 0.0009):
        with pytest.raises(ValueError, match="timeout must be from 0.001"):
            orvelt.Session(link=f"chre-socket:{tmp_path / 'none'}", timeout=below_a_millisecond)


def interrupt_after(seconds):
    """SIGINT to this process after a while, as Ctrl-C sends it."""
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_a_run_over_the_socket_and_the_session_goes_on(server):
    with orvelt.Session(link=f"chre-socket:{server}", timeout=5) as s:
        start = time.monotonic()
        interrupt_after(0.3)
        with pytest.raises(KeyboardInterrupt):
            s.run("30s")
        assert time.monotonic() - start < 10, "the run went on after Ctrl-C"
        assert s.info().napp_version == 1


def test_closing_leaves_the_device_as_found(server):
    link = f"chre-socket:{server}"
    with orvelt.Session(link=link, timeout=5) as s:
        s.configure("accel", hz=50)
        s.configure("gyro", hz=25)
        s.release("gyro")
        s.disable()
    assert s.released == ["released accel (handle 1001), which the session configured",
                          "turned forwarding back on, which the session turned off"]
    with orvelt.Session(link=link, timeout=5) as s:
        s.run("300ms")
        assert all(row["received"] == 0 for row in s.summary().record["sensors"])
        s.configure("accel", hz=50)
        s.run("300ms")
        assert s.summary()["accel"].received > 0
    assert s.released == ["released accel (handle 1001), which the session configured"]
