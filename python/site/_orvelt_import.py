"""`import orvelt` finds the orvelt package wherever one stands.

The nanoapp is a file named orvelt.so, and Python takes any orvelt.so on its path for an
extension module named orvelt: one in the current folder (the build folder, or wherever a user
copied the nanoapp to load it) comes first and fails to import. This finder, installed at
startup (orvelt.pth in a site folder; the build tree's sitecustomize.py), passes over every
orvelt that is not a package."""

import importlib.machinery
import sys


class PackageFirst:
    """Finds the top-level orvelt as the first package of that name on sys.path; anything
    else (the nanoapp) is not it."""

    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != "orvelt" or path is not None:
            return None
        for entry in sys.path:
            found = importlib.machinery.PathFinder.find_spec(name, [entry])
            if found is not None and found.loader is not None and found.submodule_search_locations:
                return found
        return None  # no package anywhere: the usual finders say so


if not any(getattr(finder, "__name__", None) == "PackageFirst" for finder in sys.meta_path):
    sys.meta_path.insert(0, PackageFirst)
