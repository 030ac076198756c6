"""The report of a session, a recording or orvelt-sim --json output: per sensor each axis over
time, the sample-interval histogram and the batch latency, then the summary table; PNG or PDF.

    python3 -m orvelt.report examples/accel.session -o accel.png

figures.py draws the panels and the pages, summary.py the summary table, html.py the HTML
pages (python3 -m orvelt.report INPUT -o page.html). matplotlib is
imported when a figure is asked for, not with the package."""

_PUBLIC = {name: "figures" for name in ("main", "load", "write_report", "report_figure",
                                         "sensor_figure", "nearest_rank")}


def __getattr__(name):
    if name in _PUBLIC:
        import importlib

        return getattr(importlib.import_module(f"{__name__}.{_PUBLIC[name]}"), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
