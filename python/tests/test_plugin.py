"""The pytest plugin, as a user meets it: a test file of one's own with the orvelt_session
fixture, run by pytest in a fresh process with --junitxml."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

USER_TESTS = '''
def test_streams(orvelt_session):
    s = orvelt_session
    assert (s.now, s.seed) == (0, 3)          # fresh, and seeded from the command line
    s.configure("gyro", hz=200, latency="100ms")
    s.run("2s")
    frame = s.samples("gyro")
    assert len(frame) == 400 and frame["x"].abs().max() < 1
    assert s.summary()["gyro"].gaps == 0

def test_each_test_has_its_own_session(orvelt_session):
    assert orvelt_session.now == 0 and orvelt_session.stream_names() == []

def test_that_fails(orvelt_session):
    orvelt_session.configure("accel", hz=50)
    orvelt_session.run("1s")
    assert orvelt_session.summary()["accel"].received == 51
'''


def run_pytest(tmp_path, *arguments):
    (tmp_path / "test_user.py").write_text(USER_TESTS)
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
                           *arguments, "test_user.py"],
                          cwd=tmp_path, capture_output=True, text=True)


def test_a_user_test_file_writes_a_junit_report(tmp_path):
    result = run_pytest(tmp_path, "--junitxml=report.xml", "--orvelt-seed", "3")
    assert result.returncode == 1, result.stdout + result.stderr
    suite = ElementTree.parse(tmp_path / "report.xml").getroot().find("testsuite")
    assert (suite.get("tests"), suite.get("failures"), suite.get("errors")) == ("3", "1", "0")
    cases = {case.get("name"): case for case in suite.iter("testcase")}
    assert cases["test_streams"].find("failure") is None
    failure = cases["test_that_fails"].find("failure")
    assert "assert 50 == 51" in failure.get("message")
    # The failing test's session summary is shown with its failure.
    assert "orvelt summary" in result.stdout
    assert "accel (1)" in result.stdout


def test_the_nanoapp_option(tmp_path):
    result = run_pytest(tmp_path, "--orvelt-seed", "3", "--orvelt-nanoapp",
                        str(tmp_path / "none.so"))
    assert "cannot load" in result.stdout and "none.so" in result.stdout
    assert result.returncode == 1


def test_the_examples_pass():
    examples = os.path.join(os.path.dirname(__file__), "..", "examples")
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q",
                             examples], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "5 passed" in result.stdout


STRICT_TESTS = '''
def test_late_magnetometer(orvelt_session):
    s = orvelt_session
    s.sensor("mag", late="80ms")
    s.configure("mag", hz=50, latency="100ms")
    s.run("5s")

def test_a_failed_expect(orvelt_session):
    orvelt_session.configure("accel", hz=50)
    orvelt_session.run("1s")
    orvelt_session.expect("samples accel == 49")
    orvelt_session.run_script("find\\n")  # a bad line: reported, not raised
'''


def test_the_fixture_is_strict_unless_lenient(tmp_path):
    (tmp_path / "test_strict.py").write_text(STRICT_TESTS)

    def run(*arguments):
        result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
                                 "-rA", *arguments, "test_strict.py"],
                                cwd=tmp_path, capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    code, out = run("-v")
    assert code == 1 and "2 failed" in out and "error" not in out.splitlines()[-1], out
    # FAILED on the test itself, not a pass and an error at its teardown.
    assert "test_strict.py::test_late_magnetometer FAILED" in out
    assert "test_strict.py::test_a_failed_expect FAILED" in out
    assert "check FAILED mag clock-source: 3 of 245 samples older than 155.6 ms" in out
    # Each failed expect and each bad line by its line and what it says.
    assert "expect FAILED at test_strict.py:11: expect samples accel == 49 (samples is 50)" in out
    assert "error at <script>:1: find: expected one sensor type" in out
    # The compatibility suite's own bound holds for the late magnetometer.
    code, out = run("--orvelt-profile", "cts", "-k", "magnetometer")
    assert code == 0, out
    code, out = run("--orvelt-lenient")
    assert code == 0 and "2 passed" in out, out
