"""orvelt.noise: the Allan deviation of what a session received reads back the noise density
that each simulated sensor states in its description, the figures are those of the summary
(one rule, worked out by the same library), and bad input is refused."""

import math
import re

import numpy as np
import pandas as pd
import pytest

import orvelt

Z999 = 3.2905  # two-sided 99.9% of the normal distribution


def stated_density(session, name):
    """The density in the simulated sensor's description: value and unit."""
    sensor = next(s for s in session.sensors() if s.type == session.sensor_type(name))
    match = re.search(r"noise density ([0-9.e-]+) (\S+)/sqrt\(Hz\)", sensor.signal)
    assert match, sensor.signal
    return float(match.group(1)), match.group(2)


@pytest.fixture(scope="module")
def streams():
    with orvelt.Session() as s:
        s.configure("accel", hz=100)
        s.configure("gyro", hz=200)
        s.configure("baro", hz=10)
        s.run("200s")
        yield s, {name: s.samples(name) for name in ("accel", "gyro", "baro")}, s.summary()


# The data sheet's unit of each stated one: 1 m/s^2 is 1e6 / 9.80665 ug, 1 rad/s 180 / pi
# deg/s, 1 hPa 100 Pa.
SCALES = {"accel": (1e6 / 9.80665, "ug/sqrt(Hz)", "m/s^2"),
          "gyro": (180 / math.pi, "deg/s/sqrt(Hz)", "rad/s"),
          "baro": (100.0, "Pa/sqrt(Hz)", "hPa")}


@pytest.mark.parametrize("name", ["accel", "gyro", "baro"])
def test_the_density_each_simulated_sensor_states_reads_back(streams, name):
    session, samples, _ = streams
    stated, unit = stated_density(session, name)
    scale, sheet_unit, own_unit = SCALES[name]
    assert unit == own_unit
    frame = orvelt.noise(samples[name], sensor=name)
    values = ["x", "y", "z"] if name != "baro" else ["hpa"]
    assert list(frame["value"].unique()) == values
    for value in values:
        figures = frame.attrs["figures"][value]
        assert figures["densityUnit"] == sheet_unit
        # Within the estimator's 99.9% bounds at one sample, where it has the most degrees
        # of freedom (the density is read from the first points).
        edf = frame[(frame.value == value) & (frame.m == 1)].edf.iloc[0]
        assert figures["density"] == pytest.approx(stated * scale, rel=Z999 / math.sqrt(2 * edf))
        assert figures["whiteSlope"] == pytest.approx(-0.5, abs=0.1)


def test_the_curve_from_one_sample_to_a_tenth_of_the_run(streams):
    _, samples, _ = streams
    frame = orvelt.noise(samples["accel"], sensor="accel")
    x = frame[frame.value == "x"]
    n = len(samples["accel"])
    assert list(x.m) == [2 ** k for k in range(len(x))]
    assert x.m.iloc[-1] <= n / 10 < 2 * x.m.iloc[-1]
    assert x.tau_s.iloc[0] == pytest.approx(0.01, rel=1e-6)
    assert (x.low95 < x.adev).all() and (x.adev < x.high95).all()
    assert set(x.unit) == {"ug"}
    # White noise falls at -1/2 all the way: each octave about 1/sqrt(2) lower.
    ratios = x.adev.to_numpy()[1:] / x.adev.to_numpy()[:-1]
    assert np.all(np.abs(ratios - 2 ** -0.5) < 0.15)


def test_the_figures_are_the_summarys(streams):
    _, samples, summary = streams
    for name in ("accel", "gyro", "baro"):
        mine = orvelt.noise(samples[name], sensor=name).attrs["figures"]
        for row in summary[name].noise:
            assert mine[row.name]["density"] == pytest.approx(row.density, rel=1e-9)
            assert mine[row.name]["biasInstability"] == pytest.approx(row.biasInstability,
                                                                      rel=1e-9)


def test_without_a_sensor_the_values_own_units(streams):
    _, samples, _ = streams
    frame = orvelt.noise(samples["accel"])
    stated = 0.001  # m/s^2/sqrt(Hz), as the accelerometer states it
    assert frame.attrs["figures"]["x"]["density"] == pytest.approx(stated, rel=0.05)
    assert set(frame.unit) == {""}


def test_bad_input():
    with pytest.raises(ValueError, match="t_ns"):
        orvelt.noise(pd.DataFrame({"x": [1.0, 2.0]}))
    with pytest.raises(ValueError, match="value column"):
        orvelt.noise(pd.DataFrame({"t_ns": [1, 2]}))
    with pytest.raises(ValueError, match="sensor type"):
        orvelt.noise(pd.DataFrame({"t_ns": [1, 2], "x": [0.0, 1.0]}), sensor=300)
    # Too few samples for a curve: an empty frame, no figures.
    few = orvelt.noise(pd.DataFrame({"t_ns": np.arange(10) * 10_000_000, "x": np.zeros(10)}))
    assert few.empty and few.attrs["figures"]["x"]["known"] is False
