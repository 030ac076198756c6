"""What a report needs from a session (the Source interface): per sensor its samples and
batches as DataFrames, and the summary rows. Two sources give it: a live Session, through
SessionSource (the engine's own records), and the JSON lines of ``orvelt-sim --json``
(JsonRecording, read back here; nothing is recomputed but intervals and latencies for the
plots). The report reads sources only, and the session knows nothing of the report.

Samples: one row per sample, ``t_ns`` (sample time), ``recv_ns`` (when the host received its
batch), ``batch`` (the batch's number in the sensor's stream, from 0), then the values by
payload kind, named as orvelt-sim's CSV and summary name them: ``x``, ``y``, ``z`` for
three-axis sensors, ``hpa`` for the one-float sensor (pressure), ``near`` (bool) for
proximity, none for occurrences (one row per event).

Batches: one row per batch, ``batch``, ``recv_ns``, ``firstSampleTs``, ``samples_len``,
``last_ns`` (time of its newest sample) and ``latency_ns`` (receive time minus the time of its
oldest sample: how long the first reading waited).
"""

import json
import re
import warnings

import numpy as np
import pandas as pd

from . import _core, protocol

#: Value columns by payload kind; a one-value kind's column is named by its sensor's row.
VALUE_COLUMNS = {
    protocol.PayloadKind.THREE_AXIS: ("x", "y", "z"),
    protocol.PayloadKind.OCCURRENCE: (),
    **{row.payload: (row.valueName,) for row in protocol.FORWARDED_TYPES if row.valueName},
}

#: Display units of the forwarded sensors' values, by short name, from the sensors' rows.
UNITS = {row.shortName: row.unit.replace("^2", "²").replace("uT", "µT")
         for row in protocol.FORWARDED_TYPES}


def payload_of(sensor_type):
    row = protocol.forwarded_type(sensor_type)
    return row.payload if row is not None else protocol.PayloadKind.THREE_AXIS


def sensor_name(sensor_type):
    """The session's name for a sensor type (its short name, or typeNN)."""
    return _core.sensor_type_name(sensor_type)


def samples_frame(columns, payload):
    """A samples DataFrame from arrays t_ns, recv_ns, batch, x, y, z."""
    frame = pd.DataFrame({
        "t_ns": np.asarray(columns["t_ns"], dtype=np.int64),
        "recv_ns": np.asarray(columns["recv_ns"], dtype=np.int64),
        "batch": np.asarray(columns["batch"], dtype=np.int64),
    })
    if payload == protocol.PayloadKind.THREE_AXIS:
        for axis in ("x", "y", "z"):
            frame[axis] = np.asarray(columns[axis], dtype=np.float32)
    elif payload == protocol.PayloadKind.FLOAT:
        frame[VALUE_COLUMNS[payload][0]] = np.asarray(columns["x"], dtype=np.float32)
    elif payload == protocol.PayloadKind.BYTE:
        frame[VALUE_COLUMNS[payload][0]] = np.asarray(columns["x"], dtype=np.float32) != 0
    return frame


def batches_frame(columns):
    """A batches DataFrame from arrays recv_ns, firstSampleTs, samples_len, last_ns."""
    frame = pd.DataFrame({
        "recv_ns": np.asarray(columns["recv_ns"], dtype=np.int64),
        "firstSampleTs": np.asarray(columns["firstSampleTs"], dtype=np.int64),
        "samples_len": np.asarray(columns["samples_len"], dtype=np.int64),
        "last_ns": np.asarray(columns["last_ns"], dtype=np.int64),
    })
    frame.insert(0, "batch", np.arange(len(frame), dtype=np.int64))
    frame["latency_ns"] = frame["recv_ns"] - frame["firstSampleTs"]
    return frame


class Source:
    """What a report reads: ``title``, ``start_ns`` and ``end_ns`` (the span on the link's
    clock), ``stream_names()``, ``sensor_type(sensor)``, ``samples(sensor)`` and
    ``batches(sensor)`` (DataFrames as above), ``summary_rows()`` (the summary's per-sensor
    records, under the tool's field names) and ``summary_row(sensor)``. orvelt.report draws
    any source (orvelt.report.sensor_figure, write_report); nothing here imports it."""

    title = "session"
    start_ns = 0
    end_ns = 0

    def summary_row(self, sensor):
        """A sensor's summary record, by name or type; {} when the summary has none."""
        sensor_type = self.sensor_type(sensor)
        names = (sensor, sensor_name(sensor_type))
        for row in self.summary_rows():
            if row.get("name") in names or row.get("sensorType") == sensor_type:
                return row
        return {}

    def clock_line(self):
        """What the summary says of the hub's clock against the host's ("clock: hub behind
        host by at most ..."); None without a summary that found it."""
        clock = self.summary_record().get("clock") or {}
        return clock.get("line") if clock.get("found") else None

    def summary_record(self):
        """The whole summary record; {} when there is none."""
        return {}

    def failed_expects(self):
        """Each failed expect as "where: expect words (what was found)"; [] when the source
        does not keep them."""
        return []

    def configurations(self, sensor):
        """The sensor's accepted configurations (configure, rate-change) in order, each a
        segment of its time line until the next: dicts of start_ns, interval_ns and
        latency_ns as requested. [] when the source does not keep them."""
        sensor_type = self.sensor_type(sensor)
        return [c for c in self._configurations() if c["sensorType"] == sensor_type]

    def _configurations(self):
        return []

    #: The note of the fault verb that ends every fault.
    FAULTS_CLEARED = "fault: no runtime faults"

    def fault_windows(self):
        """The runtime faults set during the session: (from_ns, to_ns, what), each from its
        note until the fault verb clears them or the session ends. A fault of a count of
        blocks may be spent sooner; the window is the time it was armed."""
        windows, open_ = [], []
        for clock_ns, message in self._fault_notes():
            if message == self.FAULTS_CLEARED:
                windows += [(begin, clock_ns, what) for begin, what in open_]
                open_ = []
            else:
                open_.append((clock_ns, message))
        return windows + [(begin, max(self.end_ns, begin), what) for begin, what in open_]

    def _fault_notes(self):
        return []


class SessionSource(Source):
    """A live Session as a report's source: what it received so far, its summary as it
    stands."""

    def __init__(self, session):
        self.session = session

    @property
    def title(self):
        return self.session.title

    @property
    def start_ns(self):
        return self.session.start_ns

    @property
    def end_ns(self):
        return self.session.now

    def stream_names(self):
        return self.session.stream_names()

    def sensor_type(self, sensor):
        return self.session.sensor_type(sensor)

    def samples(self, sensor):
        return self.session.samples(sensor)

    def batches(self, sensor):
        return self.session.batches(sensor)

    def summary_rows(self):
        return list(self.session.summary().record.get("sensors", []))

    def summary_record(self):
        return self.session.summary().record

    _SENT = re.compile(r"^t=(\d+\.\d+)\s+sent (SENS_REQUEST|SENS_REQ_RATE_CHANGE): handle (\d+), "
                       r"rate (\d+) = [^,]*, latency (?:(\d+(?:\.\d+)?) (ns|us|ms|s)|0)")
    _FOUND = re.compile(r"^t=\d+\.\d+\s+SENS_FIND rc 0, handle (\d+), type (\d+)")
    _UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

    def _configurations(self):
        # The engine keeps no list of past answers; its transcript names each request sent
        # and, on the next line of its kind, the answer.
        types, sent, found = {}, None, []
        for line in self.session._engine.transcript().splitlines():
            match = self._FOUND.match(line)
            if match:
                types[int(match[1])] = int(match[2])
                continue
            match = self._SENT.match(line)
            if match:
                sent = match
                continue
            if sent and f"  {sent[2]} rc " in line:
                if f"  {sent[2]} rc 0" in line and int(sent[3]) in types:
                    latency = float(sent[5]) * self._UNITS[sent[6]] if sent[5] else 0
                    found.append(_configuration(types[int(sent[3])], float(sent[1]) * 1e9,
                                                int(sent[4]), latency))
                sent = None
        return found

    _FAULT = re.compile(r"^t=(\d+\.\d+)\s+note: (fault: .*)$")

    def _fault_notes(self):
        found = []
        for line in self.session._engine.transcript().splitlines():
            match = self._FAULT.match(line)
            if match:
                found.append((int(round(float(match[1]) * 1e9)), match[2]))
        return found

    def failed_expects(self):
        # The engine keeps no list of past expects; its transcript names each failed one.
        marker = ": expectation failed: "
        return [line.replace(marker, ": ", 1)
                for line in self.session._engine.transcript().splitlines() if marker in line]


def source_of(thing):
    """A Source as it is; anything else (a Session) read through SessionSource."""
    return thing if isinstance(thing, Source) else SessionSource(thing)


def _configuration(sensor_type, start_ns, rate, latency_ns):
    """A configuration as configurations() gives it; rate as the wire's (Hz x 1024)."""
    return {"sensorType": sensor_type, "start_ns": int(round(start_ns)),
            "interval_ns": int(round(1024e9 / rate)) if rate else 0,
            "latency_ns": int(round(latency_ns))}


class _BadRecord(ValueError):
    """A record with a field missing or not of its kind."""


def _int(record, key, largest=2**63 - 1):
    """A whole-number field from 0 to largest (the columns are 64-bit signed)."""
    if key not in record:
        raise _BadRecord(f"{key} is missing")
    value = record[key]
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= largest:
        raise _BadRecord(f"{key} is {value!r}, not a whole number from 0 to {largest}")
    return value


def _float(sample, key):
    value = sample.get(key, 0.0)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise _BadRecord(f"a sample's {key} is {value!r}, not a number")
    return float(value)


class JsonRecording(Source):
    """The JSON lines of ``orvelt-sim --json``, read back.

    Batches give the samples and batches of each sensor; the last ``summary`` record gives
    the summary rows (as dicts, the tool's own field names). A line that is not JSON, a
    record of a kind not known here, or a batch record with a field missing or not of its
    kind (named in a warning, with its line) is counted in ``skipped`` and left out.
    """

    def __init__(self, lines, title="session"):
        self.title = title
        self.skipped = 0
        self.start_ns = None
        self.end_ns = 0
        self._summary = None
        self._failed_expects = []
        self._handles = {}
        self._accepted = []
        self._faults = []
        self._columns = {}
        self._batches = {}
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line:
                continue
            try:
                record = json.loads(line)
            except ValueError:
                self.skipped += 1
                continue
            if not isinstance(record, dict):
                self.skipped += 1
                continue
            kind = record.get("kind")
            if kind == "batch":
                try:
                    self._add_batch(record)
                except _BadRecord as why:
                    self.skipped += 1
                    warnings.warn(f"{title}:{number}: a batch record skipped: {why}",
                                  stacklevel=2)
            elif kind == "summary":
                self._summary = record
            elif kind == "response":
                self._add_response(record)
            elif kind == "note" and str(record.get("message", "")).startswith("fault: ") \
                    and isinstance(record.get("clock_ns"), int):
                self._faults.append((record["clock_ns"], record["message"]))
            elif kind == "expect" and record.get("ok") is False:
                words = record.get("expect")
                words = " ".join(str(w) for w in words) if isinstance(words, list) else ""
                self._failed_expects.append(f"{record.get('where', f'{title}:{number}')}: "
                                            f"expect {words} ({record.get('actual', '?')})")
            elif kind not in ("response", "expect", "error", "start", "note", "sensors"):
                self.skipped += 1
            for key in ("clock_ns", "recv_ns", "t_ns"):
                if isinstance(record.get(key), int):
                    self.end_ns = max(self.end_ns, record[key])
                    if self.start_ns is None:
                        self.start_ns = record[key]
                    break
        if self.start_ns is None:
            self.start_ns = 0  # nothing timed: the times shown are the link's own

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as lines:
            return cls(lines, title=str(path))

    def _add_batch(self, record):
        """Adds a batch record's samples and batch row; _BadRecord, and nothing added, when a
        field is missing or not of its kind."""
        sensor_type = _int(record, "sensorType", 255)
        recv = _int(record, "recv_ns" if "recv_ns" in record else "t_ns")
        first = _int(record, "firstSampleTs") if "firstSampleTs" in record else 0
        samples = record.get("samples") or []
        if not isinstance(samples, list) or not all(isinstance(x, dict) for x in samples):
            raise _BadRecord("samples is not a list of samples")
        times = [_int(x, "t_ns") if "t_ns" in x else first for x in samples]
        count = _int(record, "samples_len") if "samples_len" in record else len(samples)
        if protocol.batch_num_axis(sensor_type) == 0 or not samples:
            times = [first]  # an occurrence: the event itself
            samples = [{}]
        values = [[_float(x, axis) for axis in ("x", "y", "z")] for x in samples]
        # All read: the record goes in whole.
        columns = self._columns.setdefault(sensor_type, {k: [] for k in (
            "t_ns", "recv_ns", "batch", "x", "y", "z")})
        batches = self._batches.setdefault(sensor_type, {k: [] for k in (
            "recv_ns", "firstSampleTs", "samples_len", "last_ns")})
        number = len(batches["recv_ns"])
        for time, (x, y, z) in zip(times, values):
            columns["t_ns"].append(time)
            columns["recv_ns"].append(recv)
            columns["batch"].append(number)
            columns["x"].append(x)
            columns["y"].append(y)
            columns["z"].append(z)
        batches["recv_ns"].append(recv)
        batches["firstSampleTs"].append(first)
        batches["samples_len"].append(count)
        batches["last_ns"].append(times[-1])

    def _add_response(self, record):
        command = record.get("command")
        if record.get("rc") != 0 or not isinstance(command, dict):
            return
        name = record.get("typeName")
        if name == "NAPP_CMD_SENS_FIND_V01":
            self._handles[record.get("sensorHandle")] = command.get("sensorType")
        elif name in ("NAPP_CMD_SENS_REQUEST_V01", "NAPP_CMD_SENS_REQ_RATE_CHANGE_V01"):
            sensor_type = self._handles.get(command.get("sensorHandle"))
            values = [record.get("recv_ns"), command.get("rate"), command.get("latency")]
            if sensor_type is not None and all(isinstance(v, int) for v in values):
                self._accepted.append(_configuration(sensor_type, *values))

    def _configurations(self):
        return list(self._accepted)

    def _fault_notes(self):
        return list(self._faults)

    def stream_names(self):
        """Names of the sensors that delivered batches, in sensor-type order."""
        return [sensor_name(t) for t in sorted(self._columns)]

    def _type(self, sensor):
        for sensor_type in self._columns:
            if sensor_name(sensor_type) == sensor:
                return sensor_type
        return _core.sensor_type_of(sensor)

    def sensor_type(self, sensor):
        return self._type(sensor)

    def samples(self, sensor):
        sensor_type = self._type(sensor)
        columns = self._columns.get(sensor_type) or {k: [] for k in (
            "t_ns", "recv_ns", "batch", "x", "y", "z")}
        return samples_frame(columns, payload_of(sensor_type))

    def batches(self, sensor):
        batches = self._batches.get(self._type(sensor)) or {k: [] for k in (
            "recv_ns", "firstSampleTs", "samples_len", "last_ns")}
        return batches_frame(batches)

    def summary_rows(self):
        """The summary's per-sensor dicts, as the tool wrote them (empty without a summary)."""
        if not self._summary:
            return []
        return list(self._summary.get("sensors", []))

    def summary_record(self):
        return self._summary or {}

    def failed_expects(self):
        return list(self._failed_expects)

