"""The ORVELT host protocol: command builders, checked decoding, names, conversions.

Records are the protocol's own structures under its own field names (``rc``,
``sensorHandle``, ``si.sensorName_len``, ``samples_len``, ``firstSampleTs``). Arrays inside a
record are numpy views of it: ``batch.samples`` holds all 100 slots as a record array with the
fields ``deltaTime``, ``x``, ``y``, ``z``, of which the first ``samples_len`` carry data.

    cmd = find_sensor(SENS_TYPE_ACCEL_V01)      # a Command: message_type, record, bytes()
    resp = decode_response(msg_type, payload)   # Response, or ProtocolError
    batch = decode_batch(msg_type, payload)     # Batch, or ProtocolError
    times = sample_times(batch)                 # absolute ns of each sample

Everything here is the C++ host library; nothing of the protocol is written again in Python.
"""

from . import _core

_native = _core.protocol
__all__ = sorted(name for name in dir(_native) if not name.startswith("_"))
globals().update({name: getattr(_native, name) for name in __all__})


def _field_repr(value):
    if isinstance(value, (int,)) and not isinstance(value, bool) and value > 0xFFFF:
        return hex(value)
    return repr(value)


def _record_repr(self):
    parts = []
    for field in type(self)._fields:
        value = getattr(self, field)
        if field == "samples":
            used = self.samples_len if self.samples_len <= len(value) else len(value)
            value = f"<{used} of {len(value)} slots>"
        elif field == "supportedRates":
            value = list(value[: min(self.num_supportedRates, len(value))])
        else:
            value = _field_repr(value)
        parts.append(f"{field}={value}")
    return f"{type(self).__name__}({', '.join(parts)})"


for _cls in (CommandRecord, SensorInfo, Response, FirstSample, Batch):  # noqa: F821
    _cls.__repr__ = _record_repr
del _cls
