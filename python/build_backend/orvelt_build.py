"""The build backend of pyproject.toml: the bindings built by CMake for the interpreter that
runs pip, installed (component python) into a staging folder, and that folder as a wheel.

By default the build is build-pip/ in the source tree, configured and built here.
ORVELT_BUILD_DIR names a build folder already built instead (cmake --build), which is
installed as it stands, in seconds: nothing in it is built again."""

import base64
import hashlib
import os
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def _run(*command):
    subprocess.run(command, check=True, stdout=sys.stderr)  # pip shows it with -v


def _cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(f"{build}: no {name} in its CMake cache")


def _staged_site():
    built = os.environ.get("ORVELT_BUILD_DIR")
    build = os.path.abspath(built or os.path.join(SOURCE, "build-pip"))
    if not built:
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            _run("cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython3_EXECUTABLE={sys.executable}")
        _run("cmake", "--build", build, "--target", "orvelt_python", "orvelt-sim",
             "--parallel", str(os.cpu_count() or 2))
    staging = tempfile.mkdtemp(prefix="orvelt-wheel-")
    _run("cmake", "--install", build, "--component", "python", "--prefix", staging)
    return os.path.join(staging, _cache_value(build, "ORVELT_PYTHON_INSTALL_DIR"))


def _version(site):
    for name in os.listdir(site):
        if name.startswith("orvelt-") and name.endswith(".dist-info"):
            return name[len("orvelt-"):-len(".dist-info")]
    raise RuntimeError(f"{site}: the install holds no orvelt-*.dist-info")


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    return f"{python}-{python}-{sysconfig.get_platform().replace('-', '_').replace('.', '_')}"


def _hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    site = _staged_site()
    version = _version(site)
    dist_info = f"orvelt-{version}.dist-info"
    name = f"orvelt-{version}-{_tag()}.whl"
    extra = {f"{dist_info}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: orvelt_build\n"
                                    f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()}
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for folder, _, files in os.walk(site):
            for file in sorted(files):
                path = os.path.join(folder, file)
                arcname = os.path.relpath(path, site).replace(os.sep, "/")
                if "__pycache__" in arcname or arcname in extra:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                wheel.writestr(arcname, data)
                records.append(f"{arcname},{_hash(data)},{len(data)}")
        for arcname, data in extra.items():
            wheel.writestr(arcname, data)
            records.append(f"{arcname},{_hash(data)},{len(data)}")
        records.append(f"{dist_info}/RECORD,,")
        wheel.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []
