"""A stream's noise as a sensor engineer reads it: the overlapping Allan deviation of each value
from one sample to a tenth of the run, and the figures a data sheet gives (white noise density,
bias instability, rate random walk), worked out by the same library as the summary's figures
and the noise-density check.

    frame = orvelt.noise(session.samples("gyro"), sensor="gyro")
    frame.attrs["figures"]["x"]["density"]        # deg/s/sqrt(Hz)
"""

import numpy as np
import pandas as pd

from . import _core

VALUE_COLUMNS = ("x", "y", "z", "hpa")


def _sensor_type(sensor):
    if sensor is None:
        return 0
    if isinstance(sensor, str):
        return _core.sensor_type_of(sensor)
    if isinstance(sensor, bool) or not isinstance(sensor, (int, np.integer)) or not 0 <= sensor <= 255:
        raise ValueError(f"{sensor!r} is not a sensor type (0 to 255)")
    return int(sensor)


def noise(samples, sensor=None):
    """The Allan deviation of each value column of samples (a frame as Session.samples gives
    it: t_ns and x, y, z or hpa), sampled at its mean step. One row per value and averaging
    time: value, m (samples averaged), tau_s, adev, low95 and high95 (its 95% interval for
    white noise), edf, unit. With sensor (a type or a name) adev is in a data sheet's units
    (ug, deg/h, uT, Pa), else in the values' own. frame.attrs["figures"] holds, per value, the
    figures: density (and densityUnit), whiteSlope, biasInstability (the curve's minimum) and
    its tau, rateRandomWalk (None where the run does not show one), longSlope."""
    sensor_type = _sensor_type(sensor)
    if "t_ns" not in samples.columns:
        raise ValueError("samples need a t_ns column (Session.samples gives one)")
    values = [c for c in VALUE_COLUMNS if c in samples.columns]
    if not values:
        raise ValueError("samples have no value column (x, y, z or hpa)")
    t = samples["t_ns"].to_numpy(dtype=np.float64)
    frames, figures = [], {}
    if len(t) >= 2 and t[-1] > t[0]:
        interval = (t[-1] - t[0]) / (len(t) - 1) / 1e9
        for name in values:
            columns, figure, unit = _core.allan_noise(
                samples[name].to_numpy(dtype=np.float64), interval, sensor_type)
            frame = pd.DataFrame(columns)
            frame.insert(0, "value", name)
            frame["unit"] = unit
            frames.append(frame)
            figures[name] = figure
    columns = ["value", "m", "tau_s", "adev", "low95", "high95", "edf", "unit"]
    out = pd.concat(frames, ignore_index=True) if frames else pd.DataFrame(columns=columns)
    out = out[columns]
    out.attrs["figures"] = figures
    return out
