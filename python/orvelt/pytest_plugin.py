"""pytest support: the ``orvelt_session`` fixture, a fresh simulated session per test.

    def test_gyro(orvelt_session):
        s = orvelt_session
        s.configure("gyro", hz=200, latency="100ms")
        s.run("2s")
        assert s.summary()["gyro"].gaps == 0

Loaded by its entry point when the package is installed (or its build tree is on sys.path);
otherwise ``-p orvelt.pytest_plugin`` or ``pytest_plugins = ["orvelt.pytest_plugin"]``.
Options: ``--orvelt-seed N`` (default 1) and ``--orvelt-nanoapp PATH``. The summary of each
test's session is attached to its report (shown with a failure, kept in a JUnit XML).
"""

import pytest


def pytest_addoption(parser):
    group = parser.getgroup("orvelt", "ORVELT sessions")
    group.addoption("--orvelt-seed", type=int, default=1,
                    help="seed of the simulated sensors of orvelt_session (default 1)")
    group.addoption("--orvelt-nanoapp", default=None, metavar="PATH",
                    help="the nanoapp orvelt_session loads (default: the one built or installed)")


@pytest.fixture
def orvelt_session(request):
    """A fresh orvelt.Session on the simulated link, closed after the test."""
    from orvelt.session import Session

    session = Session(nanoapp=request.config.getoption("orvelt_nanoapp"),
                      seed=request.config.getoption("orvelt_seed"))
    try:
        yield session
        if not session.closed:
            request.node.add_report_section("teardown", "orvelt summary", str(session.summary()))
    finally:
        session.close()
