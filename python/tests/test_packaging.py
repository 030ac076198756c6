"""The package where a user meets it: `import orvelt` beside a nanoapp named orvelt.so, another
interpreter than the bindings were built for, and `pip install --no-build-isolation .` into a
virtual environment that sees Debian's packages."""

import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("ORVELT_BUILD_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("ORVELT_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
SESSION = ("import orvelt; s = orvelt.Session(); s.configure('accel', 50); s.run('1s'); "
           "print(orvelt.__file__, len(s.samples('accel')))")


def beside_a_nanoapp(tmp_path):
    """A folder holding a copy of the nanoapp, as a user copies it to load it."""
    folder = tmp_path / "here"
    folder.mkdir()
    shutil.copy(os.path.join(BUILD, "orvelt.so"), folder / "orvelt.so")
    return folder


@pytest.mark.parametrize("how", ["-c", "a script in the folder"])
def test_import_orvelt_beside_a_nanoapp_named_orvelt_so(tmp_path, how):
    folder = beside_a_nanoapp(tmp_path)
    if how == "-c":
        command = [sys.executable, "-c", SESSION]
    else:
        (folder / "mine.py").write_text(SESSION.replace("; ", "\n"))
        command = [sys.executable, str(folder / "mine.py")]
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    package, samples = result.stdout.split()
    assert package.endswith(os.path.join("orvelt", "__init__.py")) and samples == "50"


def other_interpreters():
    here = os.path.realpath(sys.executable)
    found = []
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/local/bin"]:
        for name in ("python3", "python3.12", "python3.13", "python3.10"):
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK) and os.path.realpath(path) != here and \
                    path not in found:
                found.append(path)
    return found


def test_another_interpreter_is_told_so_in_one_line():
    others = [p for p in other_interpreters()
              if subprocess.run([p, "-c", "import sys; sys.exit(sys.implementation.name != "
                                 "'cpython')"]).returncode == 0]
    if not others:
        pytest.skip("no other Python interpreter on this machine")
    result = subprocess.run([others[0], "-c", "import orvelt"], capture_output=True, text=True)
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith(f"ImportError: orvelt's bindings were built for "), result.stderr
    assert os.path.realpath(sys.executable) in last or sys.executable in last, last


def test_pip_installs_into_a_venv_that_sees_debians_packages(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    python = str(venv / "bin" / "python3")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["ORVELT_BUILD_DIR"] = BUILD  # the build tree, installed as it stands
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation",
                              "--no-index", "--no-deps", SOURCE],
                             env=environment, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    # From the venv alone: the package, its nanoapp and runtime, the pytest plugin's entry
    # point, and the import guard, beside a nanoapp named orvelt.so.
    folder = beside_a_nanoapp(tmp_path)
    probe = SESSION + ("; import importlib.metadata as m; "
                       "print([e.value for e in m.entry_points(group='pytest11') "
                       "if e.name == 'orvelt'])")
    result = subprocess.run([python, "-c", probe], cwd=folder, env=environment,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    package, samples, plugin = result.stdout.split(maxsplit=2)
    assert package.startswith(str(venv)) and samples == "50"
    assert plugin.strip() == "['orvelt.pytest_plugin']"
