"""A host session against the nanoapp, from Python.

    s = orvelt.Session()                          # the simulated link, the built nanoapp
    s.configure("gyro", hz=200, latency="100ms")  # the Answer (rc, ...), None when none came
    s.run("2s")
    assert s.summary()["gyro"].gaps == 0
    frame = s.samples("gyro")                     # pandas: t_ns, recv_ns, batch, x, y, z

Every verb becomes one line of the session language and runs through the engine, so that its
arguments mean what they mean in a session file and every error is the engine's own: a line
the engine refuses raises ValueError with its message. The line is named after the caller's
file and line number, as a session file's lines are.
"""

import datetime
import math
import os
import sys

from . import _core, protocol
from .recording import SessionSource, batches_frame, payload_of, samples_frame

SessionError = _core.SessionError
Answer = _core.Answer
Expectation = _core.Expectation
SimulatedSensor = _core.SimulatedSensor

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def default_nanoapp():
    """The nanoapp a Session loads when not told: $ORVELT_NANOAPP, else the one installed with
    this package, else the one built with it."""
    path = os.environ.get("ORVELT_NANOAPP")
    if path:
        return path
    packaged = os.path.join(_PACKAGE_DIR, "orvelt.so")
    return packaged if os.path.exists(packaged) else _core.DEFAULT_NANOAPP


def _answer_getattr(self, name):
    # An answer reads like its record: answer.rc, answer.si.sensorType.
    if name.startswith("_"):
        raise AttributeError(name)
    return getattr(self.record, name)


def _set_fields(record, prefix=""):
    """field=value for the fields that are set (rc always), nested records by their paths; the
    name shows as si.name, the rates table only through its count."""
    for field in type(record)._fields:
        if field in ("sensorName", "supportedRates"):
            continue
        value = getattr(record, field)
        if hasattr(type(value), "_fields"):
            yield from _set_fields(value, f"{prefix}{field}.")
        elif field == "rc" or value:
            yield f"{prefix}{field}={value!r}"


def _answer_repr(self):
    name = protocol.command_name(self.message_type) or f"0x{self.message_type:05X}"
    return f"Answer({name} at {self.time_ns / 1e9:.6f} s: {', '.join(_set_fields(self.record))})"


Answer.__getattr__ = _answer_getattr
Answer.__repr__ = _answer_repr


def _word(value, what):
    """One word of a session line, from a Python value."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be a number or a string, not bool")
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{what} must be finite, not {value}")
        return repr(value)
    if isinstance(value, str):
        if not value or any(c.isspace() or c in '"#' or not c.isprintable() for c in value):
            raise ValueError(f"{what} {value!r} is not one word of a session line")
        return value
    raise TypeError(f"{what} must be a number or a string, not {type(value).__name__}")


def _duration(value, what, signed=False):
    """A duration word: a string as a session line has it ("100ms"), seconds as a number, or
    a timedelta; in whole nanoseconds, negative only where signed."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be a duration, not bool")
    if isinstance(value, datetime.timedelta):
        ns = (value.days * 86400 + value.seconds) * 10**9 + value.microseconds * 1000
    elif isinstance(value, int):
        ns = value * 10**9
    elif isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{what} must be finite, not {value}")
        ns = round(value * 1e9)
    elif isinstance(value, str):
        return _word(value, what)
    else:
        raise TypeError(f"{what} must be seconds, a timedelta or a string such as '100ms', not "
                        f"{type(value).__name__}")
    if ns < 0 and not signed:
        raise ValueError(f"{what} must not be negative, not {value!r}")
    return f"{ns}ns"


def _positive(value, what):
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"{what} must be a whole number from 1, not {value!r}")
    return value


def _caller():
    """File and line of the first caller outside this package, for the engine's messages."""
    frame = sys._getframe(2)
    while frame is not None and os.path.dirname(
            os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame = frame.f_back
    if frame is None:
        return "python", 0
    return os.path.basename(frame.f_code.co_filename), frame.f_lineno


class SensorSummary:
    """One sensor's summary row under the tool's own field names (those of its JSON summary),
    as attributes: row.gaps, row.latency_ns.p95, row.values[2].mean; row["gaps"] too."""

    def __init__(self, row):
        self.__dict__.update({key: _attributes(value) for key, value in row.items()})

    def __getitem__(self, key):
        try:
            return self.__dict__[key]
        except KeyError:
            raise KeyError(key) from None

    def __contains__(self, key):
        return key in self.__dict__

    def __eq__(self, other):
        return isinstance(other, SensorSummary) and other.__dict__ == self.__dict__

    def as_dict(self):
        return {key: _plain(value) for key, value in self.__dict__.items()}

    def __repr__(self):
        return f"SensorSummary({self.as_dict()!r})"


def _attributes(value):
    if isinstance(value, dict):
        return SensorSummary(value)
    if isinstance(value, list):
        return [_attributes(v) for v in value]
    return value


def _plain(value):
    if isinstance(value, SensorSummary):
        return value.as_dict()
    if isinstance(value, list):
        return [_plain(v) for v in value]
    return value


class Summary:
    """The session's summary as it stands: per sensor its row (summary["gyro"].gaps), the
    totals, and ``str(summary)``: the table exactly as orvelt-sim prints it."""

    def __init__(self, text, record):
        self.text = text
        self.record = record
        self.rows = [SensorSummary(row) for row in record.get("sensors", [])]
        self.time_ns = int(next((record[k] for k in ("clock_ns", "recv_ns", "t_ns")
                                 if k in record), 0))
        self.failures = int(record.get("failures", 0))
        self.expects_passed = int(record.get("expectsPassed", 0))
        self.expects_failed = int(record.get("expectsFailed", 0))
        self.runtime_problems = list(record.get("runtimeProblems", []))
        #: The profile whose checks judged the streams.
        self.profile = record.get("profile", "")
        #: Every check's verdict (.sensor, .segment, .check, .passed, .judged, .enforced,
        #: .value, .limit, .unit, .count, .detail), in the summary's order.
        self.checks = [SensorSummary(c) for c in record.get("checks", [])]
        #: The hub's clock as found from what was received (.found, .offset_ns, .drift_ppm,
        #: .correction, .correction_ns, .corrected, .line), as the JSON summary's clock.
        self.clock = SensorSummary(record.get("clock", {}))

    @property
    def ok(self):
        """No line, expectation or check has failed."""
        return self.failures == 0

    @property
    def failed_checks(self):
        """The checks that failed and count as failures (not those only reported)."""
        return [c for c in self.checks if c.judged and not c.passed and c.enforced]

    def failure_lines(self):
        """Each failure in words: checks as "check FAILED sensor name: detail", expects."""
        lines = [f"check FAILED {c.sensor} {c.check}: {c.detail}" for c in self.failed_checks]
        if self.expects_failed:
            lines.append(f"{self.expects_failed} expect(s) failed")
        lines += [f"runtime: {p}" for p in self.runtime_problems]
        rest = self.failures - len(self.failed_checks) - self.expects_failed - \
            len(self.runtime_problems)
        if rest > 0:
            lines.append(f"{rest} other failure(s): bad lines or messages, reported as errors")
        return lines

    def __getitem__(self, sensor):
        for row in self.rows:
            if sensor in (row.name, row.sensorType):
                return row
        raise KeyError(sensor)

    def __contains__(self, sensor):
        try:
            self[sensor]
        except KeyError:
            return False
        return True

    def __iter__(self):
        return iter(row.name for row in self.rows)

    def __len__(self):
        return len(self.rows)

    def frame(self):
        """The rows as a DataFrame, one per sensor."""
        import pandas as pd

        rows = self.record.get("sensors", [])
        return pd.DataFrame(rows).set_index("name") if rows else pd.DataFrame()

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"<Summary at {self.time_ns / 1e9:.3f} s: {len(self.rows)} sensors, " \
               f"{self.failures} failures>"


def _keep(keep_samples):
    """keep_samples as the engine takes it: 2 samples and batches, 1 batches, 0 neither."""
    keep = {True: 2, "batches": 1, False: 0}.get(keep_samples)
    if keep is None or not isinstance(keep_samples, (bool, str)):
        raise ValueError(f"keep_samples is True, \"batches\" or False, not {keep_samples!r}")
    return keep


class Session:
    """A session over a host link: ``"sim"`` (the nanoapp in the simulated runtime, seeded
    sensors on a virtual clock) or ``"chre-socket:PATH"`` (a platform daemon's socket).

    nanoapp: the .so to load (default: default_nanoapp()); seed: of the simulated signals.
    timeout: a device link's wait for each answer, in seconds; ``run`` waits in real time.
    profile: whose checks judge each sensor's stream: "standard", "cts", "cts-hifi", "none".
    keep_samples: True keeps every sample and batch (24 bytes a sample); "batches" only the
      batches' figures; False neither (the summary's figures only: memory flat over any run).
    echo: print what the tool would print (responses, notes, expects, errors) as it happens.
    record: a file to record everything that crosses the link into, as orvelt-sim --record
      does (orvelt-sim check and orvelt.Recording read it back); written whole at close().
    clock_offset: how sample times are corrected before anything judges them, as
      --clock-offset: "auto" (the session's own estimate), an offset (host time minus hub
      time: "100ms", seconds, a timedelta) or None; settable as session.clock_offset.
    """

    def __init__(self, link="sim", nanoapp=None, seed=1, keep_samples=True, echo=False,
                 timeout=1.0, profile="standard", record=None, clock_offset=None):
        self.link = link
        self.seed = seed
        self.title = f"{link} session, seed {seed}"
        self._echo = echo
        self._shown = 0
        self._failed_expects = []  # every expect that failed, for failure_lines()
        nanoapp = os.fspath(nanoapp) if nanoapp is not None else default_nanoapp()
        record = os.fspath(record) if record is not None else None
        self._engine = _core.Session(link, nanoapp, seed, _keep(keep_samples), float(timeout),
                                     record)
        try:
            self._engine.profile = profile
            self.clock_offset = clock_offset
        except (ValueError, TypeError):
            self._engine.close()
            raise
        #: What a device link found on connecting: its hub and nanoapps ("" for "sim").
        self.description = self._engine.description
        #: The link's clock when the session began (0 for "sim"; a device's boot clock).
        self.start_ns = self._engine.now

    # --- running lines ---------------------------------------------------------------------

    def _finish(self, result, where):
        self._failed_expects += [e for e in result.expects if not e.ok]
        if self._echo:
            text = self._engine.transcript()
            sys.stdout.write(text[self._shown:])
            self._shown = len(text)
        if not result.ok:
            mine = [e for e in result.errors if e.where == where]
            if mine:
                raise ValueError("; ".join(e.message for e in mine))
        return result

    def _line(self, words):
        text = " ".join(words)
        source, number = _caller()
        return self._finish(self._engine.line(text, source, number), f"{source}:{number}")

    def _command(self, *words):
        self._line(words)
        return self._engine.last_response()

    def line(self, text):
        """Runs one line of the session language; False when it failed (an expect, a check).
        A line the engine refuses raises ValueError."""
        if "\n" in text:
            raise ValueError("one line at a time (run_script takes several)")
        return self._line([text]).ok

    def run_script(self, text, source="<script>"):
        """Runs the lines of a session; True when every line passed. Bad lines are reported
        (Session.errors), not raised, as the tool goes on past them."""
        return self._finish(self._engine.script(text, source), None).ok

    def run_file(self, path):
        """Runs a session file, named by its path in messages, as orvelt-sim does; True when
        every line and expect passed (the stream checks are the summary's: assert_ok())."""
        with open(path, encoding="utf-8") as file:
            text = file.read()
        self.title = os.fspath(path)
        return self.run_script(text, os.fspath(path))

    # --- the verbs ---------------------------------------------------------------------------

    def reset(self):
        """NAPP_CMD_RESET_TESTAPP_V01; the Answer, or None when none came."""
        return self._command("reset")

    def info(self):
        """NAPP_CMD_GET_TESTAPP_INFO_V01."""
        return self._command("info")

    def enable(self):
        """NAPP_CMD_EVENT_ENABLE_V01: forwarding on."""
        return self._command("enable")

    def disable(self):
        """NAPP_CMD_EVENT_DISABLE_V01: forwarding off."""
        return self._command("disable")

    def trigger(self):
        """NAPP_CMD_SENS_TRIG_ON_DEMAND_V01."""
        return self._command("trigger")

    def find(self, sensor):
        """NAPP_CMD_SENS_FIND_V01 for a sensor type (a name such as "accel", or a number)."""
        return self._command("find", _word(sensor, "sensor"))

    def _configure(self, verb, sensor, hz, latency, mode):
        words = [verb, _word(sensor, "sensor"), _word(hz, "hz")]
        if latency is not None:
            words.append(_duration(latency, "latency"))
        if mode is not None:
            words.append(_word(mode, "mode"))
        return self._command(*words)

    def configure(self, sensor, hz=0, latency=None, mode=None):
        """NAPP_CMD_SENS_REQUEST_V01: hz (0: the sensor's default), latency ("100ms", seconds
        as a number, a timedelta, "default"), mode ("continuous", "one-shot", ..., as a session line)."""
        return self._configure("configure", sensor, hz, latency, mode)

    def rate_change(self, sensor, hz=0, latency=None, mode=None):
        """NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, with the arguments of configure()."""
        return self._configure("rate-change", sensor, hz, latency, mode)

    def status(self, sensor):
        """NAPP_CMD_SENS_GET_CUR_RATE_V01."""
        return self._command("status", _word(sensor, "sensor"))

    def release(self, sensor):
        """NAPP_CMD_SENS_RELEASE_V01."""
        return self._command("release", _word(sensor, "sensor"))

    def raw(self, message_type, payload=b""):
        """Any message: a message type and its payload bytes, as they stand."""
        self._finish(self._engine.raw(message_type, payload), "api")
        return self._engine.last_response()

    def run(self, duration):
        """Lets time pass ("2s", "500ms", seconds as a number, a timedelta), delivering what
        falls due."""
        self._line(["run", _duration(duration, "duration")])

    def expect(self, text):
        """Checks an expectation as a session line would ("samples accel == 100",
        "rate gyro 200"); the verdict is truthy when it held, and says what was found."""
        if "\n" in text:
            raise ValueError("one expectation at a time")
        result = self._line(["expect", text])
        if not result.expects:
            raise ValueError("; ".join(e.message for e in result.errors) or "no verdict")
        return result.expects[-1]

    def load(self, path):
        """Loads the nanoapp in the file in place of the one running, fresh, as the load verb
        does (in process for the simulator; through the daemon on a device, which must allow
        it). A file that cannot be loaded raises ValueError and leaves the nanoapp running."""
        self._line(["load", _word(os.fspath(path), "path")])

    def unload(self):
        """Unloads the nanoapp: it ends, its sensor requests are released, and commands go
        unanswered until a load."""
        self._line(["unload"])

    # --- the simulator -----------------------------------------------------------------------

    def sensors(self):
        """The simulated sensors as they are now (type, name, handle, intervals, ...)."""
        return self._engine.sensors()

    def sensor(self, sensor, jitter=None, drop=None, bias=None, late=None, perfect=False):
        """Makes a simulated sensor imperfect from now on, seeded and deterministic: jitter and
        drop in percent (3, or "3%"), bias in the sensor's unit, late a duration ("30ms" or a
        timedelta) by which its batches come late; perfect=True undoes it all."""
        words = ["sensor", _word(sensor, "sensor")]
        if perfect:
            words.append("perfect")
        for name, value, percent in (("jitter", jitter, True), ("drop", drop, True),
                                     ("bias", bias, False), ("late", late, False)):
            if value is not None:
                text = _word(value, name) if name != "late" else _duration(value, name)
                words += [name, text + "%" if percent and not text.endswith("%") else text]
        self._line(words)

    def clock(self, offset, drift_ppm=0):
        """Sets the simulated hub's clock against the host's from now on: offset is host time
        minus hub time ("100ms", "-100ms" or a timedelta; positive, the hub is behind),
        drift_ppm how much faster the hub's clock runs."""
        words = ["hub", "clock", "offset", _duration(offset, "offset", signed=True)]
        if drift_ppm:
            words += ["drift", _word(drift_ppm, "drift_ppm"), "ppm"]
        self._line(words)

    def fault(self, fault):
        """A runtime fault from now on, as the fault verb takes it: "heap-refuse after N
        [for M]", "heap-refuse every N", "send-fail ..." alike, "max-message-size N", or
        "clear"."""
        self._line(["fault"] + [_word(word, "fault") for word in str(fault).split()])

    def refuse_allocation(self, nth):
        """The runtime refuses its nth heap block from now on (1: the next), and only that."""
        self.fault(f"heap-refuse after {_positive(nth, 'nth') - 1} for 1")

    def refuse_all_allocations(self, refuse=True):
        """The runtime refuses every heap block from now on; False clears every fault."""
        self.fault("heap-refuse after 0" if refuse else "clear")

    def fail_send(self, nth):
        """The nth message the nanoapp sends from now on fails (1: the next), and only that."""
        self.fault(f"send-fail after {_positive(nth, 'nth') - 1} for 1")

    def max_message_size(self, size):
        """Messages to the host larger than this many bytes fail, as on a hub with that
        limit."""
        self.fault(f"max-message-size {_word(size, 'size')}")

    # --- what the host received --------------------------------------------------------------

    @property
    def now(self):
        """The link's clock, in ns."""
        return self._engine.now


    @property
    def errors(self):
        """Every error the session reported (bad lines, messages the host could not take)."""
        return list(self._engine.errors)

    @property
    def failures(self):
        return self._engine.failures

    def last_answer(self):
        """The answer to the last command; None when none came."""
        return self._engine.last_response()

    def summary(self):
        """The summary as it stands (any time; the session goes on)."""
        text, record = self._engine.summary()
        return Summary(text, record)

    def failure_lines(self, summary=None):
        """Each failure so far in words, a line each: the failed checks with what they found,
        each failed expect (its line, its text, what was found) and each error (a bad line, a
        message the host could not take, with where)."""
        summary = summary or self.summary()
        checks = [f"check FAILED {c.sensor} {c.check}: {c.detail}" for c in summary.failed_checks]
        expects = [f"expect FAILED at {e.where}: {e.text} ({e.actual})"
                   for e in getattr(self, "_failed_expects", [])]
        errors = [f"error at {e.where}: {e.message}" for e in self.errors]
        runtime = [f"runtime: {p}" for p in summary.runtime_problems]
        lines = checks + expects + errors + runtime
        rest = summary.failures - len(lines)
        if rest > 0:
            lines.append(f"{rest} other failure(s)")
        return lines

    def assert_ok(self):
        """Returns the summary when no line, expect or check has failed so far; otherwise
        raises AssertionError naming each failure (failure_lines())."""
        summary = self.summary()
        if not summary.ok:
            raise AssertionError(f"the session failed ({summary.failures} failure(s)):\n  " +
                                 "\n  ".join(self.failure_lines(summary)))
        return summary

    @property
    def clock_offset(self):
        """How sample times are corrected: "none", "auto" or the offset as set ("100000000ns")."""
        return self._engine.clock_offset

    @clock_offset.setter
    def clock_offset(self, offset):
        self._engine.clock_offset = (
            "none" if offset is None else offset if offset in ("auto", "none")
            else _duration(offset, "clock_offset", signed=True))

    @property
    def record_error(self):
        """Why the recording (record=) is incomplete, once closed; "" when written whole."""
        return self._engine.record_error

    @property
    def profile(self):
        """The profile whose checks judge the streams; set it to change them."""
        return self._engine.profile

    @profile.setter
    def profile(self, name):
        self._engine.profile = name

    def transcript(self):
        """What orvelt-sim -q would have printed so far."""
        return self._engine.transcript()

    def stream_names(self):
        """The sensors that delivered batches, by the session's names, in type order."""
        return [name for _, name in self._engine.streams()]

    def sensor_type(self, sensor):
        """The sensor type of a name ("accel", "accel-uncal") or number, as streams are kept."""
        for sensor_type, name in self._engine.streams():
            if sensor == name:
                return sensor_type
        if isinstance(sensor, str):
            sensor = _core.sensor_type_of(sensor)  # the session's rule and its message
        if isinstance(sensor, bool) or not isinstance(sensor, int) or not 0 <= sensor <= 255:
            raise ValueError(f"{sensor!r} is not a sensor type (0 to 255)")
        return sensor

    def samples(self, sensor):
        """Every sample the host received of a sensor, as a DataFrame: t_ns (sample time),
        recv_ns (receive time of its batch), batch, and the values by payload kind (x, y, z;
        hpa; near; none for occurrences, one row each)."""
        sensor_type = self.sensor_type(sensor)
        columns = self._engine.columns(sensor_type)
        columns["recv_ns"] = columns["batch_recv_ns"][columns["batch"]]
        return samples_frame(columns, payload_of(sensor_type))

    def batches(self, sensor):
        """Every batch the host received of a sensor, as a DataFrame: batch, recv_ns,
        firstSampleTs, samples_len, last_ns and latency_ns (receive time minus oldest sample)."""
        columns = self._engine.columns(self.sensor_type(sensor))
        columns["recv_ns"] = columns["batch_recv_ns"]
        return batches_frame(columns)

    def close(self):
        """Ends the session (the nanoapp is unloaded); what was received stays readable.
        One simulated session is open at a time in a process: close one before the next.
        On a device, every sensor the session configured and did not release is released and
        forwarding turned back on if it turned it off; `released` says what that did."""
        self.released = self._engine.close() or getattr(self, "released", [])

    @property
    def closed(self):
        return self._engine.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if "_engine" not in self.__dict__:
            return f"<orvelt.Session {self.link}, not started>"
        state = "closed" if self.closed else "at"
        return f"<orvelt.Session {self.link} {state} {self.now / 1e9:.6f} s>"


class Recording(Session):
    """A recording (``orvelt-sim --record FILE``) judged again: its session lines replayed
    through the engine over what was received, so that summary(), samples(sensor),
    batches(sensor), the report and every check are what the live session gave (with the
    same profile; another profile gives its own verdicts on the same data).

    problem: where the file stopped early ("FILE: truncated at offset N: ..."), "" when it was
    whole; what came before it is judged. info: what made it (tool, link, session, ...).
    A file that is not a recording, or of a newer format, raises SessionError.
    """

    def __init__(self, path, profile="standard", keep_samples=True):
        path = os.fspath(path)
        self._echo = False
        self._shown = 0
        self._engine = _core.Session.replay(path, _keep(keep_samples), profile)
        self.info = self._engine.recording_info
        self.link = self.info["link"]
        self.seed = None
        self.title = path
        self.problem = self._engine.problem
        self.description = self._engine.description
        self.start_ns = 0

    def __repr__(self):
        return f"<orvelt.Recording {self.title} ({self.link}) at {self.now / 1e9:.6f} s>"
