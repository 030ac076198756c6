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

`python3 -m orvelt.report FILE -o report.png` plots a session file, a recording or orvelt-sim
--json output.
"""

from ._core import PROFILES, ProtocolError, SessionError, __version__
from . import protocol

__all__ = ["PROFILES", "ProtocolError", "SessionError", "Session", "Recording", "Summary", "Answer",
           "noise", "protocol", "__version__"]


def __getattr__(name):
    # The session side needs numpy and pandas; a tool that speaks the protocol alone does not.
    if name in ("Session", "Recording", "Summary", "Answer", "Expectation", "SimulatedSensor"):
        from . import session

        return getattr(session, name)
    if name == "noise":
        from .allan import noise

        return noise
    raise AttributeError(f"module 'orvelt' has no attribute '{name}'")
