"""orvelt.diff and orvelt.shrink: the tool's comparison and shrinking from Python, with the
fixture builds of host/compare/tests (the real source with one changed byte, and rebuilt)."""

import os

import pytest

import orvelt

SOURCE = os.environ.get("ORVELT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.environ.get("ORVELT_BUILD_DIR", os.path.join(SOURCE, "build"))
ACCEL = os.path.join(SOURCE, "examples", "accel.session")
PRODUCT = os.path.join(BUILD, "orvelt.so")
FIXTURES = os.path.join(BUILD, "host", "compare", "tests")


def test_diff_finds_the_changed_byte_and_agrees_with_a_rebuild():
    same = orvelt.diff(PRODUCT, os.path.join(FIXTURES, "orvelt_rebuilt.so"), ACCEL)
    assert same["equal"] and same["differences"] == 0 and same["messagesA"] == 22
    assert same["text"] == "the builds agree: 22 messages, byte for byte\n"
    changed = orvelt.diff(PRODUCT, os.path.join(FIXTURES, "orvelt_changed_byte.so"), ACCEL)
    assert not changed["equal"] and changed["differences"] == 1
    first = changed["listed"][0]
    assert first["bytes"] == [{"offset": 4, "field": "napp_version", "a": 1, "b": 2}]
    assert first["line"].endswith(":4: info")
    assert orvelt.diff(PRODUCT, os.path.join(FIXTURES, "orvelt_changed_byte.so"), ACCEL,
                       ignore="napp_version")["equal"]


def test_shrink_keeps_what_the_failure_needs(tmp_path):
    session = tmp_path / "busy.session"
    session.write_text("info\nconfigure accel 50\nconfigure gyro 200 100ms\n"
                       "sensor gyro drop 10% jitter 1%\nrun 20s\nexpect samples accel == 9999\n")
    small = orvelt.shrink(session, jobs=2)
    assert small["keep"] == "expect samples accel == 9999"
    assert small["lines"] == ["expect samples accel == 9999"]
    assert small["original_lines"] == 6 and small["runs"] > 0
    assert small["text"].startswith(f"# shrunk by orvelt-sim shrink from {session}: keeps ")
    gaps = orvelt.shrink(session, keep="gyro event-gap", jobs=2)
    assert "sensor gyro drop 10%" in gaps["lines"]


def test_bad_input_and_an_open_session_are_refused(tmp_path):
    with pytest.raises(ValueError, match="cannot read"):
        orvelt.diff(PRODUCT, PRODUCT, tmp_path / "none.session")
    with pytest.raises(ValueError, match="no field"):
        orvelt.diff(PRODUCT, PRODUCT, ACCEL, ignore=["build stamp"])
    passes = tmp_path / "passes.session"
    passes.write_text("info\nexpect napp_version 1\n")
    with pytest.raises(ValueError, match="does not fail"):
        orvelt.shrink(passes)
    with orvelt.Session():
        with pytest.raises(ValueError, match="close the open simulated orvelt.Session"):
            orvelt.diff(PRODUCT, PRODUCT, ACCEL)
        with pytest.raises(ValueError, match="close the open simulated orvelt.Session"):
            orvelt.shrink(passes)
