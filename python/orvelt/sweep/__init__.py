"""Sessions by the thousand on Dask: python3 -m orvelt.sweep PLAN [-o DIR].

plan.py reads a plan into its cells, cell.py runs one cell in a worker, runner.py hands the
cells to Dask and writes the results. Importing the package imports none of them: a worker
loads only what it runs."""

_PUBLIC = {"main": "runner", "sweep": "runner", "Plan": "plan", "PlanError": "plan"}


def __getattr__(name):
    if name in _PUBLIC:
        import importlib

        return getattr(importlib.import_module(f"{__name__}.{_PUBLIC[name]}"), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
