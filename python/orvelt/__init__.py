"""ORVELT from Python: the host protocol, sessions against the nanoapp, reports.

    import orvelt.protocol as p
    r = p.decode_response(message_type, payload)   # raises orvelt.ProtocolError
"""

from ._core import ProtocolError
from . import protocol

__all__ = ["ProtocolError", "protocol"]
