"""The orvelt build tree's sitecustomize (build/python is on PYTHONPATH): the import guard,
then the interpreter's own sitecustomize, which this one hides by its name."""

import importlib.machinery
import importlib.util
import os
import sys

import _orvelt_import  # noqa: F401

_here = os.path.dirname(os.path.abspath(__file__))
for _entry in sys.path:
    if os.path.abspath(_entry or os.curdir) == _here:
        continue
    _spec = importlib.machinery.PathFinder.find_spec("sitecustomize", [_entry])
    if _spec is not None and _spec.loader is not None:
        _module = importlib.util.module_from_spec(_spec)
        _spec.loader.exec_module(_module)
        break
