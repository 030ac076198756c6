"""A user's own tests with the orvelt_session fixture (pytest finds it by its entry point).

    PYTHONPATH=build/python /usr/bin/python3 -m pytest python/examples --junitxml=report.xml
"""

import pytest


def test_gyro_streams_at_200_hz_without_gaps(orvelt_session):
    s = orvelt_session
    assert s.configure("gyro", hz=200, latency="100ms").rc == 0
    s.run("2s")
    assert s.summary()["gyro"].gaps == 0
    samples = s.samples("gyro")
    assert len(samples) == 400
    assert (samples["t_ns"].diff().dropna() == 5_000_000).all()  # 200 Hz is 5 ms apart
    # Every sample reaches the host within the requested 100 ms.
    assert (samples["recv_ns"] - samples["t_ns"]).max() <= 100_000_000


@pytest.mark.parametrize("hz", [25, 50, 100])
def test_accelerometer_rates(orvelt_session, hz):
    s = orvelt_session
    s.configure("accel", hz=hz, latency="1s")
    s.run("4s")
    assert s.expect(f"rate accel {hz}")
    assert s.summary()["accel"].received == 4 * hz


def test_no_samples_while_forwarding_is_off(orvelt_session):
    s = orvelt_session
    s.configure("baro", hz=10)
    s.disable()
    s.run("1s")
    assert s.samples("baro").empty
    assert s.summary()["baro"].generated == 10
