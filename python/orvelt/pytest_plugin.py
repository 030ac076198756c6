"""pytest support: the ``orvelt_session`` fixture, a fresh simulated session per test.

    def test_gyro(orvelt_session):
        s = orvelt_session
        s.configure("gyro", hz=200, latency="100ms")
        s.run("2s")
        assert s.summary()["gyro"].gaps == 0

Loaded by its entry point when the package is installed (or its build tree is on sys.path);
otherwise ``-p orvelt.pytest_plugin`` or ``pytest_plugins = ["orvelt.pytest_plugin"]``.
Options: ``--orvelt-seed N`` (default 1), ``--orvelt-nanoapp PATH``, ``--orvelt-profile NAME``
(whose checks judge the streams, default standard) and ``--orvelt-lenient``. Strict by default:
a test whose session recorded a failed expect, check or error fails at its end, naming them;
``--orvelt-lenient`` leaves that to the test. The summary of each test's session is attached to
its report (shown with a failure, kept in a JUnit XML).
"""

import pytest


def pytest_addoption(parser):
    group = parser.getgroup("orvelt", "ORVELT sessions")
    group.addoption("--orvelt-seed", type=int, default=1,
                    help="seed of the simulated sensors of orvelt_session (default 1)")
    group.addoption("--orvelt-nanoapp", default=None, metavar="PATH",
                    help="the nanoapp orvelt_session loads (default: the one built or installed)")
    group.addoption("--orvelt-profile", default="standard", metavar="NAME",
                    help="the checks that judge each sensor's stream: standard (default), cts, "
                         "cts-hifi or none")
    group.addoption("--orvelt-lenient", action="store_true", default=False,
                    help="do not fail a test whose session recorded a failed expect or check")


@pytest.fixture
def orvelt_session(request):
    """A fresh orvelt.Session on the simulated link, closed after the test."""
    from orvelt.session import Session

    session = Session(nanoapp=request.config.getoption("orvelt_nanoapp"),
                      seed=request.config.getoption("orvelt_seed"),
                      profile=request.config.getoption("orvelt_profile"))
    request.node._orvelt_session = session
    try:
        yield session
        if not session.closed:
            request.node.add_report_section("teardown", "orvelt summary", str(session.summary()))
    finally:
        session.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Fails a test that passed by itself when its session recorded a failure (strict): its
    own report says FAILED, naming each failure, as an assert in the test would."""
    outcome = yield
    report = outcome.get_result()
    session = getattr(item, "_orvelt_session", None)
    if (call.when != "call" or not report.passed or session is None or session.closed or
            item.config.getoption("orvelt_lenient")):
        return
    summary = session.summary()
    if not summary.ok:
        report.outcome = "failed"
        report.longrepr = ("the orvelt session failed (--orvelt-lenient to allow):\n  " +
                           "\n  ".join(session.failure_lines(summary)))
