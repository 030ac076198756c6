"""orvelt-sim as someone at a terminal or on a device meets it: output line by line as it comes
(a terminal, a device link even into a pipe), the progress of a device's run, Ctrl-C at the
prompt as a shell has it, and a device left as found: every sensor the session configured
released on every way out, and a stream it did not ask for shown apart, not judged.

The terminal cases run under a pseudo-terminal, the device ones against orvelt-sim serve.
Every wait is bounded; nothing asserts on speed.
    ORVELT_SIM=build/orvelt-sim python3 -m pytest live_sessions.py
"""

import json
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time

import pytest

TOOL = os.environ.get("ORVELT_SIM", "build/orvelt-sim")
WAIT = 30.0  # seconds any one wait may take, however loaded the machine
# Without libedit the prompt cannot tell a line being typed from an empty one.
line_editing = pytest.mark.skipif(os.environ.get("ORVELT_LINE_EDITING", "1") != "1",
                                  reason="the tool was built without libedit")


class Terminal:
    """The tool on a pseudo-terminal: standard input, output and error are the terminal."""

    def __init__(self, *args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(TOOL, [TOOL, *args])
        self.seen = b""

    def type(self, keys):
        os.write(self.fd, keys)

    def wait_for(self, text):
        """Reads until text has been seen since the last wait; what came up to it."""
        deadline = time.monotonic() + WAIT
        while text not in self.seen:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} within {WAIT} s; the terminal shows {self.seen!r}"
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                assert chunk, f"the tool ended before {text!r}: {self.seen!r}"
                self.seen += chunk
        at = self.seen.index(text) + len(text)
        shown, self.seen = self.seen[:at], self.seen[at:]
        return shown

    def prompt(self):
        """Waits for the prompt and for the line editor to take the terminal (raw mode), so
        that keys typed next reach the editor, not the kernel's line buffer; what came up to
        the prompt."""
        shown = self.wait_for(b"orvelt> ")
        deadline = time.monotonic() + WAIT
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            assert time.monotonic() < deadline, "the prompt never took the terminal"
            time.sleep(0.01)
        return shown

    def exit_status(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if ready:
                    self.seen += os.read(self.fd, 65536)
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        pytest.fail(f"the tool did not end within {WAIT} s: {self.seen!r}")


@pytest.fixture
def hub():
    """orvelt-sim serve on a socket of its own; its path."""
    folder = tempfile.mkdtemp(prefix="orvelt-live-")
    path = os.path.join(folder, "chre")
    server = subprocess.Popen([TOOL, "serve", "--socket", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path):
        assert server.poll() is None and time.monotonic() < deadline, "serve did not start"
        time.sleep(0.02)
    yield "chre-socket:" + path
    server.terminate()
    server.wait(WAIT)
    os.rmdir(folder)


def session(link, text, *args):
    """A whole session over standard input; (exit status, stdout, stderr)."""
    done = subprocess.run([TOOL, "--link", link, *args, "-"], input=text, capture_output=True,
                          text=True, timeout=WAIT)
    return done.returncode, done.stdout, done.stderr


def read_until(stream, text):
    """Reads a pipe until text has come, within the bound; what came."""
    seen = b""
    deadline = time.monotonic() + WAIT
    while text not in seen:
        left = deadline - time.monotonic()
        assert left > 0, f"no {text!r} within {WAIT} s: {seen!r}"
        ready, _, _ = select.select([stream], [], [], min(left, 0.2))
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            assert chunk, f"the pipe closed before {text!r}: {seen!r}"
            seen += chunk
    return seen


def summary_of(stdout):
    return [json.loads(line) for line in stdout.splitlines()
            if line.startswith("{") and json.loads(line)["kind"] == "summary"][-1]


@line_editing
def test_ctrl_c_at_the_prompt_drops_the_line_and_at_an_empty_one_ends():
    t = Terminal()
    t.prompt()
    t.type(b"find gy")
    t.wait_for(b"find gy")
    t.type(b"\x03")
    t.wait_for(b"the line is dropped")
    t.prompt()
    # The session goes on, and what a line prints shows before the next prompt.
    t.type(b"find gyro\n")
    shown = t.prompt()
    assert b"SENS_FIND rc 0" in shown and b"type 6 (gyro)" in shown, shown
    t.type(b"\x03")
    assert t.exit_status() == 130
    assert b"interrupted by SIGINT" in t.seen


@line_editing
@pytest.mark.parametrize("second", [b"\x03", b"x\x7f\x03", b"\x1b[D\x03"],
                         ids=["twice running", "typed and erased", "a cursor key"])
def test_ctrl_c_again_with_nothing_typed_ends_the_session(second):
    t = Terminal()
    t.prompt()
    t.type(b"run 1")
    t.wait_for(b"run 1")
    t.type(b"\x03")
    t.wait_for(b"the line is dropped")
    t.prompt()
    t.type(second)
    assert t.exit_status() == 130


def test_a_device_sessions_lines_come_as_they_come_into_a_pipe(hub):
    # Standard input stays open: the session cannot have ended, so a batch line that shows
    # was written while it ran.
    tool = subprocess.Popen([TOOL, "--link", hub, "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        tool.stdin.write(b"configure gyro 50 0\nrun 2s\n")
        tool.stdin.flush()
        read_until(tool.stdout, b"batch 0x0106 gyro")
        assert tool.poll() is None
    finally:
        tool.stdin.close()
        tool.wait(WAIT)
        tool.stdout.close()


def test_a_device_run_shows_its_progress_on_a_terminal(hub):
    t = Terminal("--link", hub)
    t.prompt()
    t.type(b"run 2s\n")
    t.wait_for(b"run: t=")
    t.wait_for(b"x real time")
    t.prompt()
    # Ctrl-C, not Ctrl-D: a signal, which a key typed before the prompt takes the terminal
    # again cannot lose.
    t.type(b"\x03")
    assert t.exit_status() == 130


@pytest.mark.parametrize("ending", ["end of input", "SIGINT", "SIGTERM"])
def test_a_device_is_left_as_found_on_every_way_out(hub, ending):
    tool = subprocess.Popen([TOOL, "--link", hub, "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdin.write(b"configure accel 50 0\nconfigure gyro 25 0\nrelease gyro\ndisable\n")
    if ending == "end of input":
        tool.stdin.write(b"run 200ms\n")
    else:
        tool.stdin.write(b"run 60s\n")
        tool.stdin.flush()
        read_until(tool.stdout, b"EVENT_DISABLE rc 0")
        tool.send_signal(getattr(signal, ending))
    out, err = tool.communicate(timeout=WAIT)
    err = err.decode()
    assert tool.returncode == {"end of input": 0, "SIGINT": 130, "SIGTERM": 143}[ending], err
    assert "at the end: released accel (handle 1001), which the session configured" in err
    assert "gyro" not in err  # released by the session itself
    assert "at the end: turned forwarding back on, which the session turned off" in err
    # The next session configures nothing and receives nothing; what it configures comes.
    status, out, _ = session(hub, "run 300ms\n", "--json")
    assert status == 0 and all(s["received"] == 0 for s in summary_of(out)["sensors"]), out
    status, out, _ = session(hub, "configure accel 50 0\nrun 300ms\n", "--json")
    assert [s["received"] > 0 for s in summary_of(out)["sensors"] if s["name"] == "accel"] == \
        [True], out


def test_a_stream_the_session_did_not_ask_for_is_shown_apart_and_not_judged(hub):
    other = subprocess.Popen([TOOL, "--link", hub, "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        other.stdin.write(b"configure accel 50 0\n")
        other.stdin.flush()
        read_until(other.stdout, b"SENS_REQUEST rc 0")
        status, out, _ = session(hub, "configure gyro 50 0\nrun 1s\n")
        assert status == 0, out
        assert "note: batches of accel that this session did not ask for" in out
        mine, apart = out.split("not asked for by this session")
        assert "gyro (6)" in mine and "accel (1)" not in mine
        assert "accel (1)" in apart and "check" not in apart.split("expects:")[0]
        status, out, _ = session(hub, "run 500ms\n", "--json")
        accel = [s for s in summary_of(out)["sensors"] if s["name"] == "accel"]
        assert accel and accel[0]["unasked"] and accel[0]["received"] > 0
        assert not [c for c in summary_of(out)["checks"] if c["sensor"] == "accel"]
    finally:
        other.stdin.close()
        other.wait(WAIT)
        other.stdout.close()
