"""The HTML pages (orvelt.report.html: --html on run, check and suite, a sweep's report.html)
in headless Chromium, one browser for every page: each kind opens with no console error and
no request but for its own file, its verdict and counts are the JSON's, a sensor filter leaves
that sensor's rows, sorting by verdict puts failures first, a failed check's link lands on its
panel. Where Chromium, ChromeDriver or Selenium are missing those tests skip, saying which;
the pages' fail-closed verdicts and the tool's --html errors are tested without a browser."""

import csv
import json
import os
import re
import subprocess
import sys

import pytest

import browser as browsers
from orvelt.report import html as report_html
from orvelt.recording import JsonRecording

BUILD = os.environ.get("ORVELT_BUILD_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("ORVELT_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(BUILD, "orvelt-sim")
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

# Cells that fail (the gyroscope's jitter under cts-hifi) and cells that pass.
BATTERY = ["--profile", "cts-hifi", "--setup", "sensor gyro jitter 20%",
           "--only", "gyro/rate/*", "--only", "accel/rate/50hz", "--only", "accel/rate/100hz",
           "--only", "prox/*"]


def tool(*args, env=None):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=300,
                          cwd=SOURCE, env=env)


def records(text, kind):
    return [r for r in map(json.loads, text.splitlines()) if r.get("kind") == kind]


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    out = tmp_path_factory.mktemp("pages")
    made = {}
    run = tool("--json", "-q", "--html", out / "session.html", "--record", out / "run.orvrec",
               "examples/imperfect.session")
    assert run.returncode == 1, run.stderr  # the session fails, as it should
    made["session"] = (out / "session.html", records(run.stdout, "summary")[-1])
    check = tool("check", out / "run.orvrec", "--json", "-q", "--html", out / "recording.html")
    assert check.returncode == 1, check.stderr
    made["recording"] = (out / "recording.html", records(check.stdout, "summary")[-1])
    suite = tool("suite", "--json", "--html", out / "battery.html", *BATTERY)
    assert suite.returncode == 1, suite.stderr
    made["battery"] = (out / "battery.html", records(suite.stdout, "cell"))
    # The docs' plan: a threshold across its jitter axis.
    plan = os.path.join(SOURCE, "examples", "sweep-jitter.toml")
    sweep = subprocess.run([sys.executable, "-m", "orvelt.sweep", plan, "-o",
                            str(out / "sweep"), "--workers", "2"], capture_output=True,
                           text=True, timeout=300, env=ENV)
    assert sweep.returncode == 1, sweep.stderr
    with open(out / "sweep" / "results.csv", newline="") as f:
        made["sweep"] = (out / "sweep" / "report.html", list(csv.DictReader(f)))
    return made


@pytest.fixture(scope="module")
def browser():
    why = browsers.missing()
    if why:
        pytest.skip(f"the browser tests {why}")
    with browsers.Browser() as b:
        yield b


def visible_rows(browser, table):
    return browser.run(f"return Array.prototype.map.call(document.querySelectorAll("
                       f"'#{table} tbody tr'), function(r){{return [r.getAttribute("
                       f"'data-sensor'), r.getAttribute('data-verdict')];}})")


def choose(browser, select_id, value):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    Select(browser.driver.find_element(By.ID, select_id)).select_by_value(value)


def wait_for(browser, script, seconds=20):
    """Until script returns true, for at most seconds (a page's events run after a click)."""
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(browser.driver, seconds).until(lambda driver: driver.execute_script(script))


def click(browser, css):
    from selenium.webdriver.common.by import By

    element = browser.driver.find_element(By.CSS_SELECTOR, css)
    browser.run("arguments[0].scrollIntoView()", element)
    element.click()


@pytest.mark.parametrize("kind", ["session", "recording", "battery", "sweep"])
def test_page_opens_clean_and_agrees_with_the_json(pages, browser, kind):
    path, truth = pages[kind]
    browser.open(path)
    # Errors and warnings only: under load Chromium adds its own [Violation] timings.
    assert [e for e in browser.console() if e[0] in ("SEVERE", "WARNING")] == []
    assert browser.requests() == ["file://" + os.path.abspath(path)]
    verdict = browser.run("return document.getElementById('verdict').dataset.verdict")
    counts = browser.run("var c={};document.querySelectorAll('[data-count]').forEach("
                         "function(e){c[e.dataset.count]=+e.textContent;});return c;")
    if kind in ("session", "recording"):
        assert verdict == ("passed" if truth["failures"] == 0 else "failed")
        assert truth["failures"] > 0
        for key in ("expectsPassed", "expectsFailed", "checksPassed", "checksFailed",
                    "checksReported", "checksNotJudged", "failures"):
            assert counts[key] == truth[key], key
        return
    statuses = [("passed" if c["passed"] else "failed") for c in truth] if kind == "battery" \
        else [r["status"] for r in truth]
    assert verdict == ("passed" if set(statuses) == {"passed"} else "failed")
    assert counts["cells"] == len(statuses)
    for status in ("passed", "failed", "error"):
        assert counts[status] == statuses.count(status), status
    assert 0 < statuses.count("failed") < len(statuses)  # the fixture shows both
    assert len(visible_rows(browser, "cells")) == len(statuses)


@pytest.mark.parametrize("kind,select,table,sensor", [
    ("battery", "cells-filter-sensor", "cells", "gyro"),
    ("sweep", "cells-filter-sensor", "cells", "accel"),
    ("session", "page-filter-sensor", "summary", "mag"),
])
def test_sensor_filter_leaves_only_its_rows(pages, browser, kind, select, table, sensor):
    path, truth = pages[kind]
    browser.open(path)
    choose(browser, select, sensor)
    rows = visible_rows(browser, table)
    assert rows and all(row[0].split() == [sensor] for row in rows)
    if kind == "battery":
        assert len(rows) == sum(c["sensor"] == sensor for c in truth)
    elif kind == "sweep":
        assert len(rows) == sum(r["sensor"] == sensor for r in truth)
    else:  # and only its panel shows
        shown = browser.run("return Array.prototype.filter.call(document.querySelectorAll("
                            "'section.panel'),function(p){return !p.hidden;}).map("
                            "function(p){return p.dataset.sensor;})")
        assert shown == [sensor]
    choose(browser, select, "")
    assert len(visible_rows(browser, table)) > len(rows)


ORDER = report_html.VERDICT_ORDER


@pytest.mark.parametrize("kind,table", [("battery", "cells"), ("sweep", "cells"),
                                        ("session", "checks-s-mag")])
def test_sorting_by_verdict_puts_failures_first(pages, browser, kind, table):
    path, _ = pages[kind]
    browser.open(path)
    heads = browser.run(f"return Array.prototype.map.call(document.querySelectorAll("
                        f"'#{table} thead th'),function(h){{return h.textContent;}})")
    # Sorted by another column first, so that the verdicts are mixed.
    click(browser, f"#{table} thead th:nth-child({heads.index('check' if kind == 'session' else 'key') + 1})")
    before = [v for _, v in visible_rows(browser, table)]
    click(browser, f"#{table} thead th:nth-child({heads.index('verdict') + 1})")
    after = [v.replace("notjudged", "not judged") for _, v in visible_rows(browser, table)]
    assert sorted(before) == sorted(v.replace(" ", "") for v in after)
    assert after[0] == "failed"
    assert after == sorted(after, key=ORDER.get)


def test_failed_checks_link_to_their_panels(pages, browser):
    path, truth = pages["session"]
    browser.open(path)
    links = browser.run("return Array.prototype.map.call(document.querySelectorAll("
                        "'li.failed-check a'),function(a){return a.dataset.sensor;})")
    failed = [c["sensor"] for c in truth["checks"]
              if c["judged"] and c["enforced"] and not c["passed"]]
    assert links == failed and links
    for k, sensor in enumerate(links):
        click(browser, f"li.failed-check:nth-of-type({k + 1}) a")
        wait_for(browser, f"return location.hash === "
                          f"document.querySelectorAll('li.failed-check a')[{k}].hash")
        landed = browser.run("var t=document.querySelector(':target');var r="
                             "t.getBoundingClientRect();return [t.closest('section.panel')"
                             ".dataset.sensor, t.dataset.verdict, r.top>=0&&r.top<innerHeight]")
        assert landed == [sensor, "failed", True]


def test_a_battery_cell_opens_its_session_and_panels(pages, browser):
    path, truth = pages["battery"]
    failed = next(c for c in truth if not c["passed"])
    browser.open(path)
    key = failed["key"]
    click(browser, f"a[href='#{report_html.anchor('cell', key)}']")
    wait_for(browser, f"return document.getElementById('{report_html.anchor('cell', key)}').open")
    cell = browser.run(f"var d=document.getElementById('{report_html.anchor('cell', key)}');"
                       f"return [d.open, d.querySelector('pre').textContent, "
                       f"Array.prototype.map.call(d.querySelectorAll('section.panel'),"
                       f"function(p){{return p.dataset.sensor;}}), "
                       f"d.querySelectorAll('section.panel svg').length]")
    assert cell[0] is True
    assert cell[1] == tool("suite", "--show", key, *BATTERY).stdout
    assert failed["sensor"] in cell[2] and cell[3] >= 1  # a failed cell's panel plots


def test_a_failed_sweep_cell_links_its_session(pages, browser):
    path, truth = pages["sweep"]
    browser.open(path)
    hrefs = browser.run("return Array.prototype.map.call(document.querySelectorAll("
                        "'#cells a[href]'),function(a){return a.href;})")
    failed = [r["key"] for r in truth if r["status"] != "passed"]
    assert len(hrefs) == len(failed)
    for href in hrefs:
        assert href.startswith("file://") and os.path.isfile(href[len("file://"):])
    # The pass rate by value, from the rows.
    rates = browser.run("return Array.prototype.map.call(document.querySelectorAll("
                        "'#axis-jitter tbody tr'),function(r){return [r.dataset.value,"
                        "r.cells[5].textContent];})")
    for value, rate in rates:
        cells = [r for r in truth if r["jitter"] == value]
        assert rate == f"{100 * sum(r['status'] == 'passed' for r in cells) / len(cells):.1f}%"


# ---- without a browser ----------------------------------------------------------------

def verdict_of(page):
    return re.search(r'id="verdict" class="verdict (\w+)"', page)[1]


def test_a_session_without_a_summary_never_reads_passed(tmp_path):
    source = JsonRecording(['{"kind":"start","schema":2}'])
    page = report_html.session_page(source, "cut short")
    assert verdict_of(page) == "failed" and "NO SUMMARY" in page
    battery = report_html.battery_page(report_html.read_battery(
        ['{"kind":"cell","key":"gyro/release","sensor":"gyro","cell":"release",'
         '"passed":false,"checks":[],"error":"cannot open the link"}'])[0])
    assert verdict_of(battery) == "failed" and ">error<" in battery


def test_session_and_recording_pages_from_python(tmp_path):
    import orvelt

    with orvelt.Session() as s:
        s.run_file(os.path.join(SOURCE, "examples", "imperfect.session"))
        report_html.write_session_page(s, tmp_path / "live.html")
        live = s.summary().record
    page = (tmp_path / "live.html").read_text()
    assert verdict_of(page) == "failed"
    assert f'data-count="checksFailed">{live["checksFailed"]}<' in page
    assert tool("--record", tmp_path / "r.orvrec", "-q",
                "examples/imperfect.session").returncode == 1
    recording = orvelt.Recording(tmp_path / "r.orvrec")
    report_html.write_session_page(recording, tmp_path / "recording.html")
    assert recording.summary().record["failures"] == live["failures"]
    page = (tmp_path / "recording.html").read_text()
    assert f'data-count="failures">{live["failures"]}<' in page


def test_html_errors_of_the_tool(tmp_path):
    # No interpreter: said before the session runs, exit 2.
    no_python = tool("--html", tmp_path / "a.html", "examples/accel.session",
                     env=dict(os.environ, ORVELT_PYTHON="/nonexistent/python3"))
    assert no_python.returncode == 2 and "ORVELT_PYTHON" in no_python.stderr
    assert no_python.stdout == ""
    # A page that cannot be written: the session ran (its output is whole), exit 3.
    unwritable = tool("--html", tmp_path / "missing" / "a.html", "examples/accel.session")
    assert unwritable.returncode == 3, unwritable.stderr
    assert "a.html was not written" in unwritable.stderr and "summary" in unwritable.stdout
    # A page never replaces an input: the session, the recording.
    session = tmp_path / "accel.session"
    with open(os.path.join(SOURCE, "examples", "accel.session")) as example:
        session.write_text(example.read())
    for args in (["--html", session, session], ["check", "--html", tmp_path / "r.orvrec",
                                                tmp_path / "r.orvrec"]):
        if args[0] == "check":
            tool("--record", tmp_path / "r.orvrec", "-q", session)
        before = open(args[-1], "rb").read()
        refused = tool(*args)
        assert refused.returncode == 2 and "is an input of the session" in refused.stderr
        assert open(args[-1], "rb").read() == before
    passed = tool("-q", "--html", tmp_path / "ok.html", "examples/accel.session")
    assert passed.returncode == 0 and verdict_of((tmp_path / "ok.html").read_text()) == "passed"
    assert not list(tmp_path.glob("*.part"))


def test_a_long_table_is_paged_and_filters_every_page(tmp_path, browser, monkeypatch):
    monkeypatch.setattr(report_html, "PAGE_PAST", 10)
    monkeypatch.setattr(report_html, "PAGE_ROWS", 4)
    # 30 cells, failed ones last in the file: the page puts them first.
    rows = [{"key": f"sensor={s}/seed={n}", "sensor": s, "seed": str(n),
             "status": "failed" if n == 4 else "passed",
             "failed_checks": f"{s}.event-gap" if n == 4 else "", "checks": "[]"}
            for n in range(1, 6) for s in ("accel", "gyro", "mag", "baro", "prox", "gyro-uncal")]
    path = tmp_path / "long.html"
    path.write_text(report_html.sweep_page(["sensor", "seed"], rows))
    page = path.read_text()
    assert page.count("<details class=\"page\"") == 7  # without scripts: 4 rows, then 7 pages
    assert page.count("<tr data-sensor=") == 30  # every row there, readable without scripts
    browser.open(path)
    assert browser.run("return document.getElementById('cells-shown').textContent") == \
        "30 of 30 rows, 1 to 4 shown"
    assert [v for _, v in visible_rows(browser, "cells")] == ["failed"] * 4
    choose(browser, "cells-filter-sensor", "prox")  # its rows are on later pages
    assert visible_rows(browser, "cells") == [["prox", "failed"]] + [["prox", "passed"]] * 3
    click(browser, "#cells-pager .next")
    assert visible_rows(browser, "cells") == [["prox", "passed"]]
    assert browser.run("return document.querySelector('#cells-pager .next').disabled") is True
