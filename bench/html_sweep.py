#!/usr/bin/python3
"""A 10 000-cell sweep's page in headless Chromium: how long it takes to open (navigation to
the end of the load event, the page's script included), to filter on a sensor, on a failed
check and on an axis value, and to sort by verdict, each to the next painted frame. The sweep
is the 10 800 cells of sweep_scaling.toml, each run for 2 s instead of a minute (the page
depends on the rows, not on how long the cells ran).

    /usr/bin/python3 bench/html_sweep.py build [RESULTS_DIR]

With RESULTS_DIR holding a results.csv already, that sweep's page is measured instead.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
import browser as browsers  # noqa: E402

REPEATS = 5

# Times a change to the next painted frame: the work, the layout and the paint.
TIMED = """
var done = arguments[arguments.length - 1];
var t0 = performance.now();
(function () { %s })();
document.body.offsetHeight;
requestAnimationFrame(function () { setTimeout(function () {
  done([performance.now() - t0, document.getElementById('cells-shown').textContent]); }, 0); });
"""
SELECT = ("var s = document.getElementById('%s'); s.value = '%s';"
          "s.dispatchEvent(new Event('change'));")
SORT = ("var h = Array.prototype.filter.call(document.querySelectorAll('#cells thead th'),"
        "function (h) { return h.textContent === 'verdict'; })[0]; h.click();")


def sweep(build, out):
    plan = os.path.join(out, "plan.toml")
    with open(os.path.join(HERE, "sweep_scaling.toml")) as f:
        text = f.read().replace("run 60s", "run 2s")
    with open(plan, "w") as f:
        f.write(text)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    began = time.monotonic()
    subprocess.run([sys.executable, "-m", "orvelt.sweep", plan, "-o", out], env=env,
                   stdout=subprocess.DEVNULL, check=False)
    print(f"sweep: {time.monotonic() - began:.1f} s")
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    why = browsers.missing()
    if why:
        sys.exit(f"html_sweep: {why}")
    build = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else sweep(build, tempfile.mkdtemp(prefix="orvelt-"))
    page = os.path.join(out, "report.html")
    if not os.path.exists(page):
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
        subprocess.run([sys.executable, "-m", "orvelt.report", os.path.join(out, "results.csv"),
                        "-o", page], env=env, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "results.csv")) as f:
        rows = sum(1 for _ in f) - 1
    print(f"page: {rows} cells, {os.path.getsize(page) / 1e6:.1f} MB")
    figures, shown = {}, {"open": ""}
    with browsers.Browser() as b:
        for _ in range(REPEATS):
            b.open(page)
            shown["open"] = b.run("return document.getElementById('cells-shown').textContent")
            figures.setdefault("open", []).append(b.run(
                "var n = performance.getEntriesByType('navigation')[0];"
                "return n.loadEventEnd - n.startTime;"))
            axis = b.run("var s = document.querySelector('select[data-attr^=\"axis-\"]');"
                         "return [s.id, s.options[1].value];")
            check = b.run("var s = document.getElementById('cells-filter-check');"
                          "return s.options.length > 1 ? s.options[1].value : '';")
            # Each from every row shown, and back (the way back timed once).
            for name, script, back in (
                    ("filter sensor", SELECT % ("cells-filter-sensor", "gyro"),
                     SELECT % ("cells-filter-sensor", "")),
                    ("filter check", SELECT % ("cells-filter-check", check),
                     SELECT % ("cells-filter-check", "")),
                    ("filter axis", SELECT % tuple(axis), SELECT % (axis[0], "")),
                    ("sort by verdict", SORT, "")):
                took, shown[name] = b.driver.execute_async_script(TIMED % script)
                figures.setdefault(name, []).append(took)
                if back:
                    took, shown["every row again"] = b.driver.execute_async_script(TIMED % back)
                    figures.setdefault("every row again", []).append(took)
        assert [e for e in b.console() if e[0] == "SEVERE"] == []
    print(f"{'ms, of ' + str(REPEATS) + ' runs':<22}{'median':>8}{'max':>8}   rows after")
    for name, values in figures.items():
        print(f"{name:<22}{statistics.median(values):>8.0f}{max(values):>8.0f}   {shown[name]}")


if __name__ == "__main__":
    main()
