"""Two nanoapp builds compared, and a failing session shrunk, as orvelt-sim diff and shrink do
(the same library): each run in a simulated runtime of its own, so no simulated
orvelt.Session may be open meanwhile.

    result = orvelt.diff("old/orvelt.so", "build/orvelt.so", "examples/accel.session")
    result["equal"], result["differences"], result["listed"][0]["bytes"]
    small = orvelt.shrink("failed/gyro/rate/400hz.session", keep="gyro event-gap")
    print(small["text"])                          # the session file, headed by what it keeps
"""

import json
import os

from . import _core


def diff(a, b, file, seed=1, ignore=()):
    """Runs file (a session or a recording) through builds a and b and compares what the host
    received, byte by byte. Returns the tool's --json object as a dict (equal, messagesA,
    messagesB, differences, listed[...]) with "text", the tool's text. Bad input (a file or
    nanoapp that cannot be read, an unknown ignore field) raises ValueError."""
    if isinstance(ignore, str):
        ignore = [ignore]
    record, text = _core.diff_builds(os.fspath(a), os.fspath(b), os.fspath(file), int(seed),
                                     list(ignore))
    result = json.loads(record)
    result["text"] = text
    return result


def shrink(file, keep=None, nanoapp=None, seed=1, profile="standard", budget=500, jobs=None,
           timeout=60.0):
    """Finds a smaller session that fails as file does (keep: a check and sensor, an expect's
    words, "exit N", "crash", "hang"; the first failure by default). Returns a dict: keep,
    lines, original_lines, runs, budget_spent and text (the session file). A session that does
    not fail as kept raises ValueError."""
    from .session import default_nanoapp

    if profile not in _core.PROFILES:
        raise ValueError(f"profile {profile!r} is none of {', '.join(_core.PROFILES)}")
    return _core.shrink_session(os.fspath(file), keep or "",
                                os.fspath(nanoapp) if nanoapp else default_nanoapp(), int(seed),
                                profile, int(budget), int(jobs or 0), float(timeout))
