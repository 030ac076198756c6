"""ORVELT from Python: the host protocol, sessions against the nanoapp, plotted reports.

    import orvelt
    s = orvelt.Session()                         # the nanoapp in the simulated runtime
    s.configure("accel", hz=50, latency="200ms")
    s.run("2s")
    s.samples("accel")                           # a pandas DataFrame

    import orvelt.protocol as p                  # the protocol alone, for a tool's own link
    p.decode_batch(message_type, payload)        # a Batch, or orvelt.ProtocolError

    r = orvelt.Recording("run.orvrec")           # orvelt-sim --record, judged again
    r.summary(); r.samples("gyro"); r.batches("gyro")

    orvelt.noise(s.samples("gyro"), sensor="gyro")   # the Allan deviation and its figures
    orvelt.diff("a.so", "b.so", "x.session")          # two builds compared, as orvelt-sim diff
    orvelt.shrink("failed.session")                   # a failing session shrunk

`python3 -m orvelt.report FILE -o report.png` plots a session file, a recording or orvelt-sim
--json output.
"""

def _bindings_for_another_interpreter(error):
    """One line naming the interpreter the bindings were built for and this one, when they
    differ; None when they are the same (the error is another)."""
    import os
    import platform
    import sys

    try:
        from ._built_for import INTERPRETER, VERSION
    except ImportError:
        return None
    same = os.path.realpath(sys.executable) == os.path.realpath(INTERPRETER)
    if same and platform.python_version() == VERSION:
        return None
    return (f"orvelt's bindings were built for {INTERPRETER} (Python {VERSION}), and this is "
            f"{sys.executable} (Python {platform.python_version()}): run {INTERPRETER}, or "
            f"build orvelt for this interpreter (cmake -DPython3_EXECUTABLE={sys.executable}); "
            f"the loader said: {error}")


try:
    from ._core import PROFILES, ProtocolError, SessionError, __version__
except ImportError as _error:
    _why = _bindings_for_another_interpreter(_error)
    if _why is None:
        raise
    raise ImportError(_why) from None
from . import protocol

__all__ = ["PROFILES", "ProtocolError", "SessionError", "Session", "Recording", "Summary", "Answer",
           "noise", "diff", "shrink", "protocol", "__version__"]


def __getattr__(name):
    # The session side needs numpy and pandas; a tool that speaks the protocol alone does not.
    if name in ("Session", "Recording", "Summary", "Answer", "Expectation", "SimulatedSensor"):
        from . import session

        return getattr(session, name)
    if name in ("diff", "shrink"):
        from . import compare

        return getattr(compare, name)
    if name == "noise":
        from .allan import noise

        return noise
    raise AttributeError(f"module 'orvelt' has no attribute '{name}'")
