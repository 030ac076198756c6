"""orvelt.Session: the engine's main paths through the bindings, with the real nanoapp in the
simulated runtime. Expected figures follow from the simulated sensors' rates: 50 Hz for 2 s is
100 samples 20 ms apart; a 200 ms latency at 50 Hz delivers 10 samples a batch.
"""

import datetime
import json
import os
import subprocess
import threading

import numpy as np
import pytest

import orvelt
import orvelt.protocol as p

SOURCE = os.environ.get("ORVELT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.environ.get("ORVELT_BUILD_DIR", os.path.join(SOURCE, "build"))


@pytest.fixture
def s():
    with orvelt.Session() as session:
        yield session


class TestVerbs:
    def test_the_accelerometer_end_to_end(self, s):
        assert s.info().napp_version == 1
        found = s.find("accel")
        assert (found.rc, found.sensorHandle) == (0, 1001)
        assert found.si.name == "Simulated Accelerometer"
        assert found.message_type == p.NAPP_CMD_SENS_FIND_V01

        answer = s.configure("accel", hz=50, latency="200ms")
        assert answer.rc == 0
        assert answer.command.rate == 51200 and answer.command.latency == 200_000_000
        s.run("2s")
        assert s.now == 2_000_000_000

        samples = s.samples("accel")
        assert list(samples.columns) == ["t_ns", "recv_ns", "batch", "x", "y", "z"]
        assert len(samples) == 100
        assert (samples["t_ns"].diff().dropna() == 20_000_000).all()
        assert (samples["recv_ns"] >= samples["t_ns"]).all()
        assert samples["z"].between(9.0, 10.5).all()  # gravity, with the signal's noise

        batches = s.batches("accel")
        assert len(batches) == 10
        assert (batches["samples_len"] == 10).all()
        assert (batches["latency_ns"] == batches["recv_ns"] - batches["firstSampleTs"]).all()
        assert (samples.groupby("batch").size() == 10).all()

        s.rate_change("accel", 100, "100ms")
        s.run("500ms")
        status = s.status("accel")
        assert (status.rc, status.enabled, status.cur_rate) == (0, 1, 102400)
        assert (status.interval, status.latency) == (10_000_000, 100_000_000)

        assert s.release("accel").rc == 0
        s.run("1s")
        assert len(s.samples("accel")) == 150
        summary = s.summary()
        assert (summary["accel"].received, summary["accel"].gaps) == (150, 0)
        assert summary.ok and "accel" in summary and summary[1] is summary["accel"]
        frame = summary.frame()
        assert frame.loc["accel", "received"] == 150 and "gyro" in frame.index

    def test_forwarding_off_and_on(self, s):
        s.configure("gyro", 10)
        s.run("1s")
        assert s.disable().rc == 0
        s.run("1s")
        assert s.enable().rc == 0
        s.run("1s")
        summary = s.summary()["gyro"]
        assert (summary.generated, summary.whileForwarding, summary.received) == (30, 20, 20)
        assert s.expect("samples gyro == 20")

    def test_trigger_and_raw(self, s):
        assert s.trigger().rc == p.VRX_RC_FAILED_V01
        # An alias type is answered under the command type; the payload is taken as it is.
        answer = s.raw(0x10405, p.find_sensor(6).bytes())
        assert answer.message_type == 0x10005 and answer.si.sensorType == 6
        assert s.raw(0x20000, b"") is None  # not a command: no answer
        assert s.reset().rc == 0

    def test_payload_kinds_give_their_columns(self, s):
        s.configure("baro", 10, "1s")
        s.configure("prox", 5)
        assert s.configure("any-motion", 50, "0", "one-shot").rc == 0
        s.configure(55, 100, "1s")
        s.run("8s")
        baro, prox = s.samples("baro"), s.samples("prox")
        assert list(baro.columns)[3:] == ["hpa"] and baro["hpa"].between(900, 1100).all()
        assert list(prox.columns)[3:] == ["near"] and prox["near"].dtype == bool
        motion = s.samples("any-motion")
        assert list(motion.columns) == ["t_ns", "recv_ns", "batch"] and len(motion) >= 1
        assert len(motion) == len(s.batches("any-motion"))
        assert list(s.samples(55).columns)[3:] == ["x", "y", "z"]
        assert s.stream_names() == ["any-motion", "baro", "prox", p.sensor_type_short_name(55)]
        # A sensor that delivered nothing is an empty frame with its columns.
        assert list(s.samples("gyro").columns) == ["t_ns", "recv_ns", "batch", "x", "y", "z"]

    @pytest.mark.parametrize("latency, run", [
        ("200ms", "1s"), (0.2, 1), (datetime.timedelta(milliseconds=200), 1.0),
        (200_000_000e-9, datetime.timedelta(seconds=1))])
    def test_durations_as_strings_seconds_and_timedelta(self, s, latency, run):
        assert s.configure("accel", 50, latency).command.latency == 200_000_000
        s.run(run)
        assert s.now == 1_000_000_000 and len(s.batches("accel")) == 5

    def test_durations_that_are_none(self, s):
        for wrong, error in ((-1, ValueError), (datetime.timedelta(seconds=-1), ValueError),
                             (float("nan"), ValueError), (True, TypeError), ([1], TypeError)):
            with pytest.raises(error):
                s.run(wrong)
        s.clock(offset=-0.1)  # an offset may be negative: the hub ahead of the host
        assert s.now == 0

    def test_echo_prints_what_the_tool_prints(self, capsys):
        with orvelt.Session(echo=True) as s:
            s.find("gyro")
            s.expect("rc 0")
        out = capsys.readouterr().out
        assert 'SENS_FIND rc 0, handle 1004, type 6 (gyro), name "Simulated Gyroscope"' in out
        assert "ok: expect rc 0" in out

    def test_a_long_run_can_keep_batches_only_or_nothing(self):
        with orvelt.Session(keep_samples="batches") as s:
            s.configure("accel", 400, "250ms")
            s.run("10s")
            assert s.samples("accel").empty
            batches = s.batches("accel")
            assert len(batches) == 40 and batches["samples_len"].sum() == 4000
            assert s.summary()["accel"].received == 4000
        with orvelt.Session(keep_samples=False) as s:
            s.configure("accel", 400, "250ms")
            s.run("10s")
            assert s.samples("accel").empty and s.batches("accel").empty
            assert s.summary()["accel"].received == 4000
        for wrong in ("samples", 1, None):
            with pytest.raises(ValueError, match="keep_samples is True"):
                orvelt.Session(keep_samples=wrong)

    def test_simulated_sensors(self, s):
        sensors = {sensor.type: sensor for sensor in s.sensors()}
        assert sensors[1].name == "Simulated Accelerometer" and sensors[1].handle == 1001
        s.configure("accel", 50)
        assert sensors[1].generated == 0 and s.sensors()[0].enabled


class TestErrors:
    @pytest.mark.parametrize("call, message", [
        (lambda s: s.find("accelerometer"), "'accelerometer' is not a sensor type"),
        (lambda s: s.configure("accel", -5), "rate"),
        (lambda s: s.configure("accel", 50, "soon"), "'soon'"),
        (lambda s: s.status("handle:x"), "handle"),
        (lambda s: s.run("2parsecs"), "'2parsecs' is not a duration"),
        (lambda s: s.expect("samples"), "expect"),
        (lambda s: s.line("frobnicate accel"), "frobnicate"),
    ])
    def test_the_engine_refuses_with_its_message(self, s, call, message):
        with pytest.raises(ValueError, match=message) as caught:
            call(s)
        # The error names this file and line, as a session file's would be named.
        assert any(e.where.startswith("test_session.py:") for e in s.errors)
        assert str(caught.value) in [e.message for e in s.errors]

    @pytest.mark.parametrize("call, error", [
        (lambda s: s.configure("accel", float("nan")), ValueError),
        (lambda s: s.configure("accel", 50, "100 ms"), ValueError),
        (lambda s: s.find("accel # comment"), ValueError),
        (lambda s: s.run('"2s"'), ValueError),
        (lambda s: s.line("run 1s\nrun 2s"), ValueError),
        (lambda s: s.configure("accel", True), TypeError),
        (lambda s: s.find(None), TypeError),
        (lambda s: s.raw(-1), ValueError),
        (lambda s: s.raw(0x10002, "text"), TypeError),
        (lambda s: s.samples("nothing"), ValueError),
        (lambda s: s.samples(256), ValueError),
        (lambda s: s.refuse_allocation(-1), ValueError),
    ])
    def test_bad_arguments_never_reach_the_engine(self, s, call, error):
        with pytest.raises(error):
            call(s)
        assert s.errors == [] and s.now == 0

    def test_a_sensor_is_named_by_the_session_s_rules(self, s):
        assert s.sensor_type("type200") == 200  # as the summary names a type without a name
        assert s.sensor_type("SENS_TYPE_GYRO_V01") == 6
        word = "x" * 100
        with pytest.raises(ValueError) as by_python:
            s.samples(word)
        with pytest.raises(ValueError) as by_line:
            s.find(word)
        # The engine's message, its long word clipped as the engine clips it.
        assert str(by_line.value) == "find: " + str(by_python.value)
        assert str(by_python.value).endswith("... (100 bytes)' is not a sensor type number or name")

    def test_a_failed_expectation_is_a_verdict_not_an_exception(self, s):
        verdict = s.expect("samples accel == 1")
        assert not verdict and verdict.actual == "samples is 0"
        assert "FAILED" in repr(verdict)
        assert not s.summary().ok and s.summary().expects_failed == 1

    @pytest.mark.parametrize("profile, failed", [
        ("standard", [("mag", "clock-source")]), ("cts", []), ("none", [])])
    def test_profiles_judge_the_streams(self, profile, failed):
        with orvelt.Session(profile=profile) as s:
            assert s.profile == profile
            s.sensor("mag", late="80ms")
            s.configure("mag", hz=50, latency="100ms")
            s.run("5s")
            summary = s.summary()
            assert summary.profile == profile
            assert [(c.sensor, c.check) for c in summary.failed_checks] == failed
            if failed:
                check = summary.failed_checks[0]
                assert (check.segment, check.count, check.unit) == (0, 3, "ms")
                assert check.limit == pytest.approx(155.5556, abs=1e-4)
                with pytest.raises(AssertionError, match="check FAILED mag clock-source: 3 of 245"):
                    s.assert_ok()
            else:
                assert s.assert_ok().ok

    def test_assert_ok_names_each_failed_expect_and_bad_line(self):
        with orvelt.Session(profile="none") as s:
            s.configure("accel", hz=50)
            s.run("1s")
            s.expect("samples accel == 49")
            assert not s.run_script("expect samples accel > 60\nfind\n", "mine.session")
            with pytest.raises(AssertionError) as failed:
                s.assert_ok()
        lines = str(failed.value).splitlines()
        assert lines[0] == "the session failed (3 failure(s)):"
        assert lines[1].startswith("  expect FAILED at test_session.py:")
        assert lines[1].endswith(": expect samples accel == 49 (samples is 50)")
        assert lines[2:] == [
            "  expect FAILED at mine.session:1: expect samples accel > 60 (samples is 50)",
            "  error at mine.session:2: find: expected one sensor type, as a number or a name "
            "(find accel)"]

    def test_an_unknown_profile(self):
        with pytest.raises(ValueError, match="standard, cts, cts-hifi, none"):
            orvelt.Session(profile="strict")
        with orvelt.Session() as s:  # the refused one left no session open
            assert orvelt.PROFILES == ["standard", "cts", "cts-hifi", "none"]

    def test_sessions_that_cannot_start(self):
        with pytest.raises(orvelt.SessionError, match="missing.so"):
            orvelt.Session(nanoapp="/nonexistent/missing.so")
        # The tool's message for a name that opens no link: the same factory.
        with pytest.raises(ValueError, match=r"^unknown link 'tcp:1234'; Host link: sim .*, "
                                             r"or chre-socket\[:PATH\]"):
            orvelt.Session(link="tcp:1234")
        with pytest.raises(ValueError, match="seed"):
            orvelt.Session(seed=-1)

    def test_one_simulated_session_at_a_time(self, s):
        with pytest.raises(orvelt.SessionError, match="close"):
            orvelt.Session()
        s.configure("accel", 50)
        s.run("1s")
        s.close()
        with pytest.raises(orvelt.SessionError, match="closed"):
            s.run("1s")
        assert len(s.samples("accel")) == 50  # what was received stays
        with orvelt.Session() as again:
            assert again.find("accel").rc == 0


class TestFaults:
    def test_a_refused_block_loses_one_batch_and_the_summary_says_why(self, s):
        s.configure("accel", 50)
        s.run("1s")
        s.refuse_allocation(1)
        s.run("2s")
        row = s.summary()["accel"]
        assert (row.whileForwarding, row.received, row.gaps) == (150, 149, 1)
        assert row.dropped == 1 and not s.summary().ok
        steps = s.samples("accel")["t_ns"].diff().dropna()
        assert (steps == 40_000_000).sum() == 1  # the one lost sample, seen in the frame

    def test_no_block_for_the_answer_means_no_answer(self, s):
        s.refuse_all_allocations()
        assert s.find("accel") is None
        assert s.expect("none")
        s.refuse_all_allocations(False)
        assert s.find("accel").rc == 0

    def test_failed_sends_and_a_message_size_limit(self, s):
        s.fail_send(1)
        assert s.info() is None
        assert s.info().rc == 0
        s.max_message_size(255)
        assert s.info() is None
        s.fault("clear")
        assert s.info().rc == 0

    def test_fault_text_as_the_verb_takes_it(self, s):
        s.configure("gyro", 100)
        s.fault("heap-refuse every 3")
        s.run("1s")
        assert s.summary()["gyro"].received == 100 - 100 // 3
        with pytest.raises(ValueError, match="fault"):
            s.fault("heap-refuse sometimes")
        with pytest.raises(ValueError, match="nth"):
            s.refuse_allocation(0)


class TestImperfectSensors:
    def test_each_imperfection_shows_in_the_figures(self, s):
        s.sensor("gyro", jitter=3)
        s.sensor("accel", drop="10%", bias=0.5)
        s.sensor("mag", late="30ms")
        s.configure("gyro", 200, "100ms")
        s.configure("accel", 50, "200ms")
        s.configure("mag", 50, "100ms")
        s.run("4s")
        summary = s.summary()
        assert summary["gyro"].jitter_ns.p95 > 0
        assert summary["accel"].gaps > 0
        assert summary["accel"].values[2].mean == pytest.approx(9.81 + 0.5, abs=0.1)
        assert summary["mag"].latency_ns.max > 100_000_000
        intervals = s.samples("gyro")["t_ns"].diff().dropna()
        assert intervals.std() > 0  # no longer a single spike

    def test_perfect_undoes_it(self, s):
        s.sensor("gyro", jitter=5)
        s.sensor("gyro", perfect=True)
        s.configure("gyro", 100)
        s.run("1s")
        assert s.summary()["gyro"].jitter_ns.max == 0

    @pytest.mark.parametrize("arguments, message", [
        (dict(jitter="lots"), "jitter"), (dict(late="5"), "late"), (dict(late=-1), "late"),
        (dict(bias="x"), "bias"),
    ])
    def test_bad_imperfections(self, s, arguments, message):
        with pytest.raises(ValueError, match=message):
            s.sensor("gyro", **arguments)


class TestHubClock:
    def test_sample_times_follow_the_hub_s_clock(self, s):
        s.clock(offset=datetime.timedelta(milliseconds=-100), drift_ppm=50)
        s.configure("accel", 50, "100ms")
        s.run("2s")
        times = s.samples("accel")
        # The hub 100 ms ahead: each batch's last sample 100 ms (less the drift) after its
        # receipt.
        last = times.groupby("recv_ns")["t_ns"].max()
        ahead = (last - last.index).to_numpy()
        assert ahead.min() >= 100_000_000 and ahead.max() <= 100_000_000 + 2 * 50 * 2_000

    def test_the_summary_says_how_far_apart_the_clocks_are(self, s):
        s.clock("100ms")
        s.run("200ms")
        s.configure("accel", 50, "100ms")
        s.run("20s")
        summary = s.summary()
        assert summary.clock.found
        assert summary.clock.offset_ns == pytest.approx(100_000_000, abs=1_000_000)
        assert summary.clock.line.startswith("clock: hub behind host by at most 100.0 ms")
        assert "clock: hub behind host" in str(summary)
        assert any("the clocks, not the sensor, differ by about 100 ms" in line
                   for line in summary.failure_lines())

    @pytest.mark.parametrize("arguments, message", [
        (dict(offset="100"), "not an offset"), (dict(offset="1ms", drift_ppm="x"), "drift"),
        (dict(offset="1ms", drift_ppm=-2e6), "above -1000000 ppm"),
    ])
    def test_bad_clocks(self, s, arguments, message):
        with pytest.raises(ValueError, match=message):
            s.clock(**arguments)


class TestSummaryAndDeterminism:
    @pytest.mark.parametrize("example, ok", [("accel", True), ("imperfect", False)])
    def test_the_summary_is_the_tool_s(self, s, example, ok):
        # The same session through orvelt-sim and through the bindings: the same table.
        session_file = os.path.join(SOURCE, "examples", f"{example}.session")
        assert s.run_file(session_file) == ok
        tool = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "-q", session_file],
                              capture_output=True, text=True).stdout
        text = str(s.summary())
        assert text.startswith("summary at t=")
        assert tool.endswith(text)
        assert s.summary().ok == ok

    @pytest.mark.parametrize("example", ["accel", "imperfect", "bad-input"])
    def test_the_summary_record_is_the_tool_s(self, s, example):
        # The summary crosses the binding as a record: every field and value of the tool's JSON
        # summary line, the same types (whole numbers as int, None for a number that is not).
        session_file = os.path.join(SOURCE, "examples", f"{example}.session")
        s.run_file(session_file)
        lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "--json", "-q", session_file],
                               capture_output=True, text=True).stdout.splitlines()
        tool = json.loads(lines[-1])
        assert tool["kind"] == "summary"
        record = s.summary().record
        assert record == tool
        assert [type(v) for v in record["sensors"][0].values()] == \
            [type(v) for v in tool["sensors"][0].values()]

    def test_seeded_signals(self, s):
        def values(session):
            session.configure("gyro", 100)
            session.run("1s")
            return session.samples("gyro")[["x", "y", "z"]].to_numpy()

        first = values(s)
        s.close()
        with orvelt.Session(seed=1) as same:
            np.testing.assert_array_equal(values(same), first)
        with orvelt.Session(seed=2) as other:
            assert not np.array_equal(values(other), first)

    def test_the_engine_runs_without_the_gil(self, s):
        # While one thread is inside a long run, this thread keeps running Python code.
        s.configure("accel", 400)
        started = threading.Event()

        def run():
            started.set()
            s.run("20m")

        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        steps = 0
        while worker.is_alive():
            steps += 1
        worker.join()
        assert s.summary()["accel"].received == 400 * 1200
        assert steps > 1000

    def test_threads_sharing_a_session_take_turns(self, s):
        # Calls from several threads run one at a time, none waits forever for another.
        s.configure("gyro", 400)
        answers = []
        threads = [threading.Thread(target=lambda: s.run("5m")),
                   threading.Thread(target=lambda: answers.append(s.find("accel")))]
        for thread in threads:
            thread.start()
        seen = [(s.now, len(s.errors), len(s.transcript())) for _ in range(50)]
        for thread in threads:
            thread.join(timeout=120)
            assert not thread.is_alive()
        assert answers[0].sensorHandle == 1001
        assert s.now == 300_000_000_000 and len(seen) == 50
        assert len(s.samples("gyro")) == 400 * 300


def test_ctrl_c_stops_a_simulated_run_and_the_session_goes_on(s):
    import signal
    import time
    s.configure("accel", hz=400)
    start = time.monotonic()
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        s.run("1000h")  # many minutes of work uninterrupted
    assert time.monotonic() - start < 20, "the run went on after Ctrl-C"
    assert 0 < s.now < 1000 * 3600 * 10**9
    before = s.now
    s.run("1s")
    assert s.now == before + 10**9
    assert s.info().napp_version == 1


class TestAsTheToolHasThem:
    """load and unload, recording, and the clock correction, as orvelt-sim has them."""

    def test_load_and_unload(self, s, tmp_path):
        s.configure("accel", 50)
        s.run("500ms")
        s.unload()
        with pytest.raises(ValueError, match="SENS_FIND: no nanoapp is loaded"):
            s.find("accel")  # unanswered, an error each
        not_a_nanoapp = tmp_path / "notes.txt"
        not_a_nanoapp.write_text("hello")
        with pytest.raises(ValueError, match="is not loaded"):
            s.load(not_a_nanoapp)
        s.load(orvelt.session.default_nanoapp())
        assert s.find("accel").rc == 0

    def test_a_recorded_session_reads_back_as_it_ran(self, tmp_path):
        path = tmp_path / "run.orvrec"
        with orvelt.Session(record=path) as s:
            s.configure("accel", 50, "100ms")
            s.run("3s")
            live = str(s.summary())
        assert s.record_error == ""
        recording = orvelt.Recording(path)
        assert recording.problem == ""
        assert str(recording.summary()) == live
        assert recording.summary()["accel"].received == 150
        with pytest.raises(orvelt.SessionError, match="record"):
            orvelt.Session(record=tmp_path / "no" / "such" / "folder.orvrec")

    @pytest.mark.parametrize("offset, p50", [(None, 100e6), ("100ms", 0), (0.1, 0),
                                             ("auto", 0)])
    def test_clock_offset_corrects_the_sample_times(self, offset, p50):
        with orvelt.Session(clock_offset=offset) as s:
            s.clock(offset="100ms")  # the hub 100 ms behind the host
            s.run("200ms")
            s.configure("accel", 50)
            s.run("3s")
            assert s.summary()["accel"].latency_ns.p50 == pytest.approx(p50, abs=1e6)
            s.clock_offset = None
            assert s.clock_offset == "none"
            with pytest.raises(ValueError, match="clock_offset"):
                s.clock_offset = "soon"
