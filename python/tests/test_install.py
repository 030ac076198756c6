"""`cmake --install` puts a working package where the interpreter finds it under a prefix."""

import os
import subprocess
import sys


def test_the_installed_package_imports_from_the_prefix(tmp_path):
    build = os.environ["ORVELT_BUILD_DIR"]
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path), "--component",
                    "python"], check=True, capture_output=True)
    site = tmp_path / os.environ["ORVELT_PYTHON_INSTALL_DIR"]
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(site)
    environment.pop("ORVELT_NANOAPP", None)
    # The protocol alone, and a session with the nanoapp and runtime installed beside it.
    probe = ("import orvelt, orvelt.protocol as p; print(orvelt.__file__); "
             "import importlib.metadata as m; assert m.version('orvelt') == orvelt.__version__; "
             "print(p.decode_batch(0x0102, p.encode_batch(p.Batch(app_id=p.ORVELT_APP_ID, "
             "sensorType=2))).sensorType); "
             "from orvelt.session import default_nanoapp; print(default_nanoapp()); "
             "s = orvelt.Session(); s.configure('accel', 50); s.run('1s'); "
             "print(len(s.samples('accel')))")
    result = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=environment,
                            check=True, capture_output=True, text=True)
    module_file, sensor_type, nanoapp, samples = result.stdout.split()
    assert module_file.startswith(str(site))
    assert sensor_type == "2"
    assert nanoapp == str(site / "orvelt" / "orvelt.so")
    assert samples == "50"
