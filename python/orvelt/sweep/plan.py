"""A sweep's plan: a TOML file naming what each cell runs and the axes whose product is the set
of cells. Everything wrong with a plan is a PlanError, raised before anything runs.

    template = '''                      # or session = "file.session", or suite = "standard"
    find {sensor}
    configure {sensor} {hz} {latency}
    run 2s
    '''
    [axes]
    sensor = ["accel", "gyro"]
    hz = [50, 200]
    latency = ["0", "100ms"]
    fault = ["none", "heap-refuse every 50"]   # a `fault` line first; "none" for none
    seed = {range = [1, 100]}                  # the simulator's seed, 1 to 100

`seed` and `fault` mean what they say; every other axis is a placeholder of the template.
Cells are made one at a time as they are asked for, so that a plan of any size costs no memory
before it runs; their count is known without making them.
"""

import itertools
import math
import os
import re
import string
import tomllib

KNOWN_KEYS = {"template", "session", "suite", "axes", "setup", "sensors", "link", "device",
              "profile", "timeout", "nanoapp"}
SPECIAL_AXES = ("seed", "fault")
# An axis name is a template's placeholder and a part of every key, which is a path under
# failed/: a word, so that it can neither reach into a value ({a.b}, {x[0]}) nor out of the
# folder (../d, /abs/dir).
_AXIS_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*")


class PlanError(Exception):
    """A plan that cannot run: what is wrong, and where."""


def _values(name, axis):
    if isinstance(axis, dict):
        bounds = axis.get("range")
        if (set(axis) != {"range"} or not isinstance(bounds, list) or len(bounds) != 2
                or not all(isinstance(b, int) for b in bounds) or bounds[0] > bounds[1]):
            raise PlanError(f"axis {name}: a range is {{range = [first, last]}}, integers, "
                            f"first <= last")
        return list(range(bounds[0], bounds[1] + 1))
    if not isinstance(axis, list) or not axis:
        raise PlanError(f"axis {name}: a non-empty list of values, or {{range = [first, last]}}")
    for value in axis:
        if not isinstance(value, (str, int, float)) or isinstance(value, bool):
            raise PlanError(f"axis {name}: {value!r} is not a string or a number")
    return list(axis)


def _check_axis(name, values):
    if not isinstance(name, str) or not _AXIS_NAME.fullmatch(name):
        raise PlanError(f"axis {name!r}: an axis name is a letter or _ then letters, digits, _ "
                        f"or - (it names a placeholder and a part of each cell's key)")
    words = {}
    for value in values:
        other = words.setdefault(_word(value), value)
        if other != value:
            raise PlanError(f"axis {name}: the values {other!r} and {value!r} make one key "
                            f"(they differ only in spaces or slashes)")


def _word(value):
    """An axis value as a key's part: no spaces or slashes."""
    return re.sub(r"[\s/]+", "-", str(value)).strip("-") or "empty"


class Cell:
    """One cell: its key, its axis values, and what the worker needs to run it."""

    def __init__(self, key, axes, job):
        self.key = key
        self.axes = axes
        self.job = job


class Plan:
    def __init__(self, path):
        self.path = path
        try:
            with open(path, "rb") as f:
                data = tomllib.load(f)
        except OSError as e:
            raise PlanError(f"cannot read {path}: {e.strerror}") from None
        except tomllib.TOMLDecodeError as e:
            raise PlanError(f"{path}: {e}") from None
        unknown = sorted(set(data) - KNOWN_KEYS)
        if unknown:
            raise PlanError(f"{path}: unknown key {unknown[0]!r} (a plan has "
                            f"{', '.join(sorted(KNOWN_KEYS))})")
        kinds = [k for k in ("template", "session", "suite") if k in data]
        if len(kinds) != 1:
            raise PlanError(f"{path}: a plan has one of template, session or suite")
        self.kind = kinds[0]
        axes = data.get("axes", {})
        if not isinstance(axes, dict):
            raise PlanError(f"{path}: axes is a table")
        self.axes = {}
        for name, axis in axes.items():
            self.axes[name] = _values(name, axis)
            _check_axis(name, self.axes[name])
        self.setup = self._strings(data, "setup")
        self.sensors = ",".join(self._strings(data, "sensors"))
        self.link = data.get("link", "sim")
        self.device = data.get("device")
        self.profile = data.get("profile", "standard")
        self.timeout = float(data.get("timeout", 1.0))
        self.nanoapp = data.get("nanoapp")
        if self.device is not None and self.link == "sim":
            raise PlanError(f"{path}: device names a phone, whose link is chre-socket[:PATH]")
        for fault in self.axes.get("fault", []):
            if not isinstance(fault, str):
                raise PlanError(f"axis fault: {fault!r} is not a fault's words")
        for seed in self.axes.get("seed", []):
            if not isinstance(seed, int) or seed < 0:
                raise PlanError(f"axis seed: {seed!r} is not a seed (an integer, 0 or more)")
        if self.kind == "suite":
            if data["suite"] != "standard":
                raise PlanError(f"{path}: suite {data['suite']!r}: the one battery is "
                                f"\"standard\"")
            self.template = None
            extra = [a for a in self.axes if a not in SPECIAL_AXES]
            if extra:
                raise PlanError(f"unknown axis {extra[0]!r}: a suite's cells take seed and "
                                f"fault only")
        else:
            self.template = data["template"] if self.kind == "template" else self._session(data)
            if not isinstance(self.template, str):
                raise PlanError(f"{path}: template is the session's text")
            self._check_template()

    @staticmethod
    def _strings(data, key):
        value = data.get(key, [])
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise PlanError(f"{key} is a list of strings")
        return value

    def _session(self, data):
        path = os.path.join(os.path.dirname(os.path.abspath(self.path)), data["session"])
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except (OSError, UnicodeDecodeError) as e:
            raise PlanError(f"cannot read the session {path}: {e}") from None

    def _check_template(self):
        try:
            fields = {f for _, f, _, _ in string.Formatter().parse(self.template)
                      if f is not None}
        except ValueError as e:
            raise PlanError(f"bad template: {e}") from None
        for field in sorted(fields):
            if field not in self.axes:
                raise PlanError(f"bad template: {{{field}}} is no axis (the axes: "
                                f"{', '.join(self.axes) or 'none'})")
        for name in self.axes:
            if name not in fields and name not in SPECIAL_AXES:
                raise PlanError(f"unknown axis {name!r}: the template has no {{{name}}}")

    def count(self, battery_size=1):
        """How many cells cells() makes, without making them (battery_size: a suite's cells a
        combination of the axes)."""
        return math.prod(len(v) for v in self.axes.values()) * battery_size

    def cells(self, battery=None):
        """Every cell, in the axes' order, made as it is asked for. A suite plan needs
        battery(setup) -> the battery's [(key, text)] for a cell's setup lines. Keys are unique:
        each axis's values make distinct words (checked when the plan is read) and a battery's
        keys are distinct."""
        names = list(self.axes)
        for values in itertools.product(*(self.axes[n] for n in names)):
            axes = dict(zip(names, values))
            seed = axes.get("seed", 1)
            fault = axes.get("fault", "none")
            setup = list(self.setup)
            if fault != "none":
                setup.append(f"fault {fault}")
            common = {"axis_values": [str(v) for v in values], "link": self.link,
                      "nanoapp": self.nanoapp, "seed": seed, "timeout": self.timeout,
                      "profile": self.profile, "device": self.device}
            if self.template is None:
                suffix = "".join(f"/{n}={_word(axes[n])}" for n in names)
                battery_cells = battery(setup)
                if len({key for key, _ in battery_cells}) != len(battery_cells):
                    raise PlanError("the battery has two cells of one key")
                for key, text in battery_cells:
                    job = dict(common, battery_key=key, text=None, sensors=self.sensors,
                               setup=setup, session=text)
                    yield Cell(key + suffix, axes, job)
            else:
                key = "/".join(f"{n}={_word(axes[n])}" for n in names) or "cell"
                text = "".join(line + "\n" for line in setup) + self.template.format(**axes)
                job = dict(common, battery_key=key, text=text, sensors="", setup=[],
                           session=text)
                yield Cell(key, axes, job)
