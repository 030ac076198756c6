"""orvelt.Recording: a recording made by orvelt-sim --record, judged again in Python, gives
what the live session gave (summary, samples, batches) and what the report draws; a cut
recording is judged up to where it stops and says so; what is no recording raises."""

import json
import os
import subprocess

import pytest

import orvelt

BUILD = os.environ.get("ORVELT_BUILD_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("ORVELT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(BUILD, "orvelt-sim")
SESSION = "configure accel 50 100ms\nconfigure baro 10 1s\nenable\nrun 3s\nexpect samples accel >= 140\n"


@pytest.fixture
def recorded(tmp_path):
    """The session run live with --record and --json: (recording path, the JSON lines)."""
    session = tmp_path / "s.session"
    session.write_text(SESSION)
    recording = tmp_path / "s.orvrec"
    live = subprocess.run([TOOL, "--json", "--record", str(recording), str(session)],
                          capture_output=True, text=True, check=True)
    return recording, [json.loads(line) for line in live.stdout.splitlines()]


def test_the_summary_samples_and_batches_are_the_live_sessions(recorded):
    path, lines = recorded
    live_summary = [r for r in lines if r["kind"] == "summary"][-1]
    live_batches = [r for r in lines if r["kind"] == "batch" and r["sensorType"] == 1]
    with orvelt.Recording(path) as recording:
        assert recording.problem == ""
        assert recording.info["link"] == "sim"
        summary = recording.summary()
        assert summary.ok
        assert summary.record["sensors"] == live_summary["sensors"]
        samples = recording.samples("accel")
        assert list(samples["t_ns"]) == [s["t_ns"] for b in live_batches for s in b["samples"]]
        assert list(samples["x"]) == pytest.approx(
            [s["x"] for b in live_batches for s in b["samples"]])
        batches = recording.batches("accel")
        assert list(batches["recv_ns"]) == [b["recv_ns"] for b in live_batches]
        assert recording.stream_names() == ["accel", "baro"]


def test_another_profile_judges_the_same_data(recorded):
    path, _ = recorded
    with orvelt.Recording(path, profile="none") as recording:
        assert recording.profile == "none"
        assert len(recording.samples("accel")) >= 140


def test_the_report_draws_from_a_recording(recorded, tmp_path):
    from orvelt import report

    path, _ = recorded
    out = tmp_path / "report.png"
    assert report.main([str(path), "-o", str(out)]) == 0
    assert out.stat().st_size > 10000


def test_a_cut_recording_is_judged_up_to_where_it_stops(recorded, tmp_path):
    path, _ = recorded
    whole = path.read_bytes()
    cut = tmp_path / "cut.orvrec"
    cut.write_bytes(whole[:len(whole) * 9 // 10])
    with orvelt.Recording(cut) as recording:
        assert recording.problem.startswith(f"{cut}: truncated at offset ")
        # What came before is judged, and the problem is a failure of its own: a recording
        # with a problem never passes, as orvelt-sim check exits 2 on it.
        summary = recording.summary()
        assert not summary.ok
        assert any("truncated at offset" in e.message for e in recording.errors)
        with pytest.raises(AssertionError, match="failure"):
            recording.assert_ok()


@pytest.mark.parametrize("content, message", [
    (b"reset\n", "not an ORVELT recording (no recording header at offset 0)"),
    (b"ORVREC\r\n\x02\x00\x10\x00\x00\x00\x00\x00", "corrupt at offset 0"),
])
def test_what_is_no_recording_raises(tmp_path, content, message):
    path = tmp_path / "bad.orvrec"
    path.write_bytes(content)
    with pytest.raises(orvelt.SessionError) as error:
        orvelt.Recording(path)
    assert str(error.value).startswith(f"{path}: {message}")


def test_a_folder_is_named_as_one(tmp_path):
    with pytest.raises(orvelt.SessionError) as error:
        orvelt.Recording(tmp_path)
    assert str(error.value) == f"cannot read {tmp_path}: Is a directory"
