"""orvelt.report: the pictures are real plots (size, panels with data drawn), from a session
file run through the engine, from the tool's JSON lines, and from Session.plot."""

import os
import subprocess
import sys

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.table  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

import orvelt  # noqa: E402
from orvelt.report import figures as report  # noqa: E402
from orvelt.recording import JsonRecording  # noqa: E402

SOURCE = os.environ.get("ORVELT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.environ.get("ORVELT_BUILD_DIR", os.path.join(SOURCE, "build"))
ACCEL = os.path.join(SOURCE, "examples", "accel.session")


def cli(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "orvelt.report", *arguments], cwd=cwd,
                          capture_output=True, text=True)


def coloured_pixels(image, box):
    """Pixels in the box that carry colour (data), not the greys of text, grid and frame."""
    height = image.shape[0]
    x0, y0, x1, y1 = (int(round(v)) for v in box.extents)
    region = image[height - y1:height - y0, x0:x1, :3].astype(float)
    return int(((region.max(axis=2) - region.min(axis=2)) > 0.25).sum())


def data_axes(figure):
    return [ax for ax in figure.axes if ax.axison]


@pytest.fixture
def accel_session():
    with orvelt.Session() as session:
        assert session.run_file(ACCEL)
        yield session


def test_a_session_file_becomes_a_png_with_every_panel_drawn(tmp_path):
    output = tmp_path / "accel.png"
    result = cli(ACCEL, "-o", str(output))
    assert result.returncode == 0, result.stderr
    image = matplotlib.image.imread(output)
    # One sensor: three value rows, histogram and latency, the title and the summary table.
    assert image.shape[1] == 1700 and 400 <= image.shape[0] <= 700
    assert image[..., :3].std() > 0.05


def test_each_panel_of_the_report_holds_data(accel_session):
    figure = report.report_figure(accel_session)
    axes = data_axes(figure)
    assert len(axes) == 6  # x, y, z, intervals, latency, noise
    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    image = np.asarray(canvas.buffer_rgba()) / 255.0
    renderer = canvas.get_renderer()
    for ax in axes:
        pixels = coloured_pixels(image, ax.get_window_extent(renderer))
        assert pixels > 200, f"panel '{ax.get_ylabel() or ax.get_title()}' looks empty"
    x_axis, _, _, intervals, latency, noise = axes
    assert x_axis.get_ylabel() == "x (m/s²)"
    assert x_axis.get_lines()[0].get_xdata().size == 150
    assert intervals.get_xlabel() == "interval between samples (ms)"
    # 50 Hz, then 100 Hz: the histogram's bars stand at 20 ms and 10 ms.
    bars = [(patch.get_x() + patch.get_width() / 2, patch.get_height())
            for patch in intervals.patches if patch.get_height() > 0]
    assert sorted(round(x) for x, _ in bars) == [10, 20]
    assert latency.get_ylabel() == "latency (ms)"
    assert "accel (type 1)" in x_axis.get_title(loc="left")
    # The Allan deviation, log-log in ug, a curve for each axis from one sample on: 20 ms at
    # 50 Hz then 10 ms at 100 Hz, 150 samples at a mean step of 16.7 ms, averaged up to 8.
    assert noise.get_xscale() == "log" and noise.get_yscale() == "log"
    assert noise.get_ylabel() == "Allan deviation (ug)"
    curves = [line for line in noise.get_lines() if line.get_marker() == "o"]
    assert [line.get_label().split(":")[0] for line in curves] == ["x", "y", "z"]
    assert list(curves[0].get_xdata()) == pytest.approx([2 ** k / 60 for k in range(4)], rel=0.01)
    assert all("ug/sqrt(Hz)" in line.get_label() for line in curves)


def test_json_lines_make_the_same_report(tmp_path):
    lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "--json", ACCEL],
                           capture_output=True, text=True, check=True).stdout
    (tmp_path / "accel.jsonl").write_text(lines + "not json\n")
    recording = JsonRecording.from_file(tmp_path / "accel.jsonl")
    assert recording.stream_names() == ["accel"] and recording.skipped == 1
    with orvelt.Session() as session:
        session.run_file(ACCEL)
        # The JSON lines carry what the host received: the same samples, times and values.
        ours, theirs = session.samples("accel"), recording.samples("accel")
        assert (ours["t_ns"].to_numpy() == theirs["t_ns"].to_numpy()).all()
        assert (ours["recv_ns"].to_numpy() == theirs["recv_ns"].to_numpy()).all()
        np.testing.assert_allclose(ours[["x", "y", "z"]], theirs[["x", "y", "z"]], rtol=1e-6)
    output = tmp_path / "accel.pdf"
    result = cli(str(tmp_path / "accel.jsonl"), "-o", str(output))
    assert result.returncode == 0, result.stderr
    pdf = output.read_bytes()
    assert pdf.startswith(b"%PDF") and pdf.count(b"/Type /Page\n") + pdf.count(
        b"/Type /Page ") + pdf.count(b"/Type /Page>") >= 2  # the summary, then accel


def test_every_forwarded_sensor_of_all_sensors(tmp_path):
    with orvelt.Session() as session:
        session.run_file(os.path.join(SOURCE, "examples", "all-sensors.session"))
        names = session.stream_names()
        assert len(names) == 10  # the ten forwarded types, and not temp or als
        figure = report.report_figure(session)
        report.write_report(session, tmp_path / "two.pdf", sensors=["gyro", "baro"])
    assert (tmp_path / "two.pdf").read_bytes().startswith(b"%PDF")
    titles = [ax.get_title(loc="left") for ax in figure.axes if ax.get_title(loc="left")]
    assert [title.split(" ")[0] for title in titles[:-1]] == names
    assert titles[-1] == "summary"


@pytest.mark.parametrize("sensor, mode, panels, ylabel", [
    ("accel", "continuous", 6, "x (m/s²)"), ("baro", "continuous", 4, "hPa"),
    ("prox", "continuous", 4, ""), ("no-motion", "one-shot", 4, "occurrence"),
])
def test_session_plot_draws_one_sensor(sensor, mode, panels, ylabel):
    with orvelt.Session() as s:
        assert s.configure(sensor, 10, "0", mode).rc == 0
        s.run("3s")
        assert len(s.samples(sensor)) > 0
        figure = report.sensor_figure(s, sensor)
    axes = data_axes(figure)
    assert len(axes) == panels
    assert axes[0].get_ylabel() == ylabel
    assert isinstance(figure, matplotlib.figure.Figure)


def test_the_package_has_no_import_circle():
    # Each module's imports of the package's own modules, at load or inside a function: the
    # sources never import the report, so the graph has no circle.
    import ast
    import pathlib
    root = pathlib.Path(orvelt.__file__).parent
    edges = {}
    for path in root.rglob("*.py"):
        name = ".".join(("orvelt",) + path.relative_to(root).with_suffix("").parts)
        name = name.removesuffix(".__init__")
        package = name if path.name == "__init__.py" else name.rpartition(".")[0]
        targets = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.level:
                base = package.rsplit(".", node.level - 1)[0] if node.level > 1 else package
                if node.module:
                    module = f"{base}.{node.module}"
                    targets |= {module} | {f"{module}.{a.name}" for a in node.names}
                else:  # from . import session: the module, not the package around it
                    targets |= {f"{base}.{a.name}" for a in node.names}
            elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("orvelt"):
                targets |= {node.module} | {f"{node.module}.{a.name}" for a in node.names}
            elif isinstance(node, ast.Import):
                targets |= {a.name for a in node.names if a.name.startswith("orvelt")}
        edges[name] = targets
    modules = set(edges)
    edges = {m: {t for t in ts if t in modules and t != m} for m, ts in edges.items()}
    def reached(start):
        seen, todo = set(), [start]
        while todo:
            for t in edges[todo.pop()] - seen:
                seen.add(t)
                todo.append(t)
        return seen
    # No source reaches the report, and nothing outside the report is on a circle. (Inside
    # it, the command line's figures.main hands an .html output to html, which draws with
    # figures: both lazily, one package.)
    for source in ("orvelt.recording", "orvelt.session", "orvelt.protocol"):
        assert not any(t.startswith("orvelt.report") for t in reached(source)), source
    for module in modules - {"orvelt"}:
        if not module.startswith("orvelt.report"):
            assert module not in reached(module), module


def test_a_session_runs_without_the_report():
    # The session knows nothing of the report: running one and reading its frames loads
    # neither the report nor matplotlib.
    code = ("import sys, orvelt\n"
            "with orvelt.Session() as s:\n"
            "    s.configure('accel', 50)\n"
            "    s.run('1s')\n"
            "    assert len(s.samples('accel')) == 50 and s.summary()['accel'].received == 50\n"
            "print(sorted(m for m in sys.modules if m in ('orvelt.report', 'matplotlib')))\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[]\n"


@pytest.mark.parametrize("arguments, message", [
    (["missing.session"], "missing.session"),
    (["missing.jsonl"], "missing.jsonl"),
    ([ACCEL, "--sensor", "gyro"], "no data for gyro"),
])
def test_cli_errors(tmp_path, arguments, message, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(SystemExit) as caught:
        report.main([*arguments, "-o", str(tmp_path / "x.png")])
    assert caught.value.code == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "x.png").exists()
    orvelt.Session().close()  # the report closed its session, whatever went wrong


GOOD_BATCH = {"kind": "batch", "sensorType": 1, "recv_ns": 5_000_000, "firstSampleTs": 1_000_000,
              "samples_len": 1, "samples": [{"t_ns": 1_000_000, "x": 1.0, "y": 2.0, "z": 3.0}]}


@pytest.mark.parametrize("change, why", [
    ({"samples_len": "1"}, "samples_len is '1'"),
    ({"sensorType": None}, "sensorType is None"),
    ({"sensorType": 256}, "sensorType is 256"),
    ({"recv_ns": 2**64}, "recv_ns is 18446744073709551616"),
    ({"firstSampleTs": -1}, "firstSampleTs is -1"),
    ({"samples": "many"}, "samples is not a list"),
    ({"samples": [{"t_ns": "soon"}]}, "t_ns is 'soon'"),
    ({"samples": [{"t_ns": 1, "x": "big"}]}, "a sample's x is 'big'"),
    ({"samples": [7]}, "samples is not a list"),
    ({"recv_ns": True}, "recv_ns is True"),
])
def test_a_bad_batch_record_is_named_and_skipped(tmp_path, change, why):
    import json
    bad = dict(GOOD_BATCH)
    bad.update(change)
    if change.get("sensorType", 0) is None:
        del bad["sensorType"]
        why = "sensorType is missing"
    path = tmp_path / "bad.jsonl"
    path.write_text(json.dumps(GOOD_BATCH) + "\n" + json.dumps(bad) + "\n")
    with pytest.warns(UserWarning, match=f"bad.jsonl:2: a batch record skipped: {why}"):
        recording = JsonRecording.from_file(path)
    assert recording.skipped == 1
    samples = recording.samples("accel")  # the good record whole, nothing of the bad one
    assert samples["t_ns"].tolist() == [1_000_000]
    assert recording.batches("accel")["samples_len"].tolist() == [1]
    result = cli(str(path), "-o", str(tmp_path / "bad.png"))
    assert result.returncode == 0, result.stderr
    assert "a batch record skipped" in result.stderr


def test_the_summary_names_the_clocks(tmp_path):
    session = orvelt.Session()
    session.clock("-100ms")
    session.configure("accel", 50, "100ms")
    session.run("2s")
    texts = [t.get_text() for ax in report.report_figure(session).axes for t in ax.texts]
    assert any(t.startswith("clock: hub ahead of host by at least 100.0 ms") for t in texts)
    session.close()


def test_percentiles_are_the_tools_nearest_rank():
    # The median of an even count is a value of the data, not the mean of the middle two.
    assert report.nearest_rank([4, 1, 3, 2], 50) == 2
    assert report.nearest_rank([10, 20, 30, 40], 95) == 40
    assert report.nearest_rank([10, 20, 30, 40], 25) == 10
    assert report.nearest_rank([7], 0) == 7


def test_a_line_breaks_at_a_gap():
    t = np.array([0.0, 0.01, 0.02, 0.05, 0.06])
    shown_t, shown = report._broken_at_gaps(t, np.arange(5.0), gap=0.018)
    assert np.isnan(shown_t[3]) and np.isnan(shown[3]) and len(shown_t) == 6
    assert len(report._broken_at_gaps(t, np.arange(5.0), gap=None)[0]) == 5


def test_quiet_json_says_it_has_no_samples_and_expects_only_forwarded_types(tmp_path):
    lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "-q", "--json",
                            os.path.join(SOURCE, "examples", "all-sensors.session")],
                           capture_output=True, text=True).stdout
    (tmp_path / "quiet.jsonl").write_text(lines)
    result = cli(str(tmp_path / "quiet.jsonl"), "-o", str(tmp_path / "quiet.png"))
    assert result.returncode == 0, result.stderr
    assert "no samples to plot" in result.stderr
    rows = {r["name"]: r for r in JsonRecording.from_file(tmp_path / "quiet.jsonl").summary_rows()}
    assert rows["temp"]["generated"] > 0 and rows["temp"]["expected"] == 0
    assert rows["accel"]["expected"] == rows["accel"]["received"]


def _summary_texts(source):
    return [t.get_text() for ax in report.report_figure(source).axes for t in ax.texts]


def test_the_summary_lists_failed_checks_and_expects(tmp_path):
    script = tmp_path / "bad.session"
    script.write_text("sensor accel jitter 30%\nconfigure accel 50\nrun 3s\n"
                      "expect samples accel == 7\nexpect samples accel == 150\n")
    with orvelt.Session() as session:
        session.profile = "cts-hifi"  # where jitter is enforced
        session.run_file(script)
        live = _summary_texts(session)
    lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "-q", "--json", "--profile",
                            "cts-hifi", str(script)],
                           capture_output=True, text=True).stdout
    (tmp_path / "bad.jsonl").write_text(lines)
    read_back = _summary_texts(JsonRecording.from_file(tmp_path / "bad.jsonl"))
    for texts in (live, read_back):
        failed = [t for t in texts if "FAILED" in t]
        # The enforced jitter check once (not again as a problem), the one failed expect.
        assert len(failed) == 2, texts
        assert failed[0].startswith("check FAILED accel jitter (segment 0): ")
        assert failed[1].endswith("bad.session:4: expect samples accel == 7 (samples is 150)")
        assert not any(t.startswith("accel: jitter") for t in texts)


def test_pdf_pages_are_a4_landscape(tmp_path):
    import re
    with orvelt.Session() as session:
        session.run_file(os.path.join(SOURCE, "examples", "all-sensors.session"))
        report.write_report(session, tmp_path / "all.pdf")
        pages = len(session.stream_names()) + 1
    pdf = (tmp_path / "all.pdf").read_bytes()
    boxes = re.findall(rb"/MediaBox \[ ?0 0 ([\d.]+) ([\d.]+) ?\]", pdf)
    assert len(boxes) == pages
    assert {(round(float(w) / 72 * 25.4), round(float(h) / 72 * 25.4)) for w, h in boxes} == \
        {(297, 210)}


TWO_CONFIGURATIONS = [{"start_ns": 0, "interval_ns": 20_000_000, "latency_ns": 200_000_000},
                      {"start_ns": 1_000_000_000, "interval_ns": 10_000_000,
                       "latency_ns": 0}]


def test_each_configuration_has_its_own_median():
    # 50 steps of 20 ms, then 30 of 10 ms: one median of both would be 20 ms, a value the
    # second configuration never had. The sample at 1 s itself is the second's first.
    t = np.concatenate([np.arange(0, 1_000_000_000, 20_000_000),
                        np.arange(1_000_000_000, 1_300_000_000, 10_000_000)])
    assert report.segment_intervals(t, TWO_CONFIGURATIONS, {}) == [(0, 20.0, 20.0),
                                                                  (1, 10.0, 10.0)]
    # The last configuration's interval is the one in force, as the summary says.
    assert report.segment_intervals(t, TWO_CONFIGURATIONS, {"interval_ns": 12_000_000})[1][1] \
        == 12.0
    # A batch received at the second's start is the second's.
    recv = [500_000_000, 999_999_999, 1_000_000_000, 1_100_000_000]
    assert report.segment_latencies(recv, [180e6, 180e6, 90e6, 70e6], TWO_CONFIGURATIONS) == \
        [(0, 200.0, 180.0), (1, 0.0, 70.0)]
    assert report.segment_intervals(t[:3], TWO_CONFIGURATIONS, {}) == [(0, 20.0, 20.0)]


def test_the_panels_show_each_configuration(tmp_path, accel_session):
    lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "--json", ACCEL],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    for source in (accel_session, JsonRecording(lines)):
        configurations = report.source_of(source).configurations("accel")
        assert [(c["start_ns"], c["interval_ns"], c["latency_ns"]) for c in configurations] == \
            [(0, 20_000_000, 200_000_000), (2_000_000_000, 10_000_000, 100_000_000)]
        x_axis, _, _, intervals, latency, _ = data_axes(report.sensor_figure(source, "accel"))
        marks = sorted(line.get_xdata()[0] for line in x_axis.get_lines()
                       if line.get_linestyle() == ":")
        assert marks == [0.0, 2.0]
        labels = intervals.get_legend_handles_labels()[1]
        assert labels == ["segment 0: in force 20 ms, median 20.000 ms",
                          "segment 1: in force 10 ms, median 10.000 ms"]
        title = latency.get_legend().get_title().get_text()
        assert "segment 0: median 180 ms" in title and "segment 1: median 90 ms" in title


def test_fault_windows_are_shaded(tmp_path):
    script = tmp_path / "faults.session"
    script.write_text("configure accel 50\nrun 1s\nfault send-fail after 3 for 2\nrun 500ms\n"
                      "fault clear\nrun 500ms\nfault heap-refuse every 7\nrun 1s\n")
    lines = subprocess.run([os.path.join(BUILD, "orvelt-sim"), "--json", str(script)],
                           capture_output=True, text=True).stdout.splitlines()
    with orvelt.Session() as session:
        session.run_file(script)
        for source in (report.source_of(session), JsonRecording(lines)):
            # The first until the clear; the second, never cleared, until the session's end.
            assert [(b, e) for b, e, _ in source.fault_windows()] == \
                [(1_000_000_000, 1_500_000_000), (2_000_000_000, 3_000_000_000)]
            assert source.fault_windows()[1][2] == "fault: every 7th heap block from now on fails"
            x_axis, _, _, _, latency, _ = data_axes(report.sensor_figure(source, "accel"))
            spans = sorted((round(min(x for x, _ in p.get_xy()), 3),
                            round(max(x for x, _ in p.get_xy()), 3)) for p in x_axis.patches)
            assert spans == [(1.0, 1.5), (2.0, 3.0)]
            assert "fault set" in latency.get_legend_handles_labels()[1]


def drawn_texts(figure):
    """Every text a figure draws, with its extent on the page: what the renderer is asked to
    draw, not every Text object (ticks outside the view are kept but not drawn)."""
    import matplotlib.backends.backend_agg as agg
    agg.FigureCanvasAgg(figure)
    renderer = figure.canvas.get_renderer()
    drawn = []
    original = agg.RendererAgg.draw_text

    def record(self, gc, x, y, s, prop, angle, ismath=False, mtext=None):
        if mtext is not None and s.strip():
            drawn.append(mtext)
        return original(self, gc, x, y, s, prop, angle, ismath, mtext)

    agg.RendererAgg.draw_text = record
    try:
        figure.draw(renderer)
    finally:
        agg.RendererAgg.draw_text = original
    return [(t.get_text(), t.get_window_extent(renderer)) for t in dict.fromkeys(drawn)], renderer


@pytest.mark.parametrize("example", ["all-sensors.session", "imperfect.session"])
def test_pdf_pages_lay_out(example):
    # On every page no two texts overlap, none lies outside the page, and every table text
    # fits its cell.
    import itertools
    with orvelt.Session() as session:
        session.run_file(os.path.join(SOURCE, "examples", example))
        pages = list(report.pdf_pages(session))
    assert len(pages) == len(session.stream_names()) + 1
    for number, page in enumerate(pages):
        texts, renderer = drawn_texts(page)
        assert texts, number
        box = page.bbox
        outside = [text for text, extent in texts if extent.x0 < box.x0 or extent.y0 < box.y0 or
                   extent.x1 > box.x1 or extent.y1 > box.y1]
        assert not outside, (number, outside)
        overlapping = [(a, b) for (a, ea), (b, eb) in itertools.combinations(texts, 2)
                       if ea.overlaps(eb)]
        assert not overlapping, (number, overlapping)
        for table in page.findobj(matplotlib.table.Table):
            for cell in table.get_celld().values():
                inner, outer = cell.get_text().get_window_extent(renderer), \
                    cell.get_window_extent(renderer)
                assert outer.x0 <= inner.x0 and inner.x1 <= outer.x1 and \
                    outer.y0 <= inner.y0 and inner.y1 <= outer.y1, \
                    (number, cell.get_text().get_text())


def test_the_table_shows_one_shot_and_on_change_as_the_text_summary_does():
    with orvelt.Session() as s:
        s.configure("no-motion", 0, "0", "one-shot")  # a still device: it fires once
        s.configure("prox", 0)
        s.configure("accel", 50)
        s.run("20s")
        text = str(s.summary())
        figure = matplotlib.figure.Figure(figsize=(17, 4))
        from orvelt.report.summary import draw_summary
        draw_summary(figure.add_subplot(), s)
    assert "one-shot" in text and "on change" in text
    table = figure.axes[0].tables[0]
    cells = table.get_celld()
    column = [c for (r, c), cell in cells.items() if r == 0 and
              cell.get_text().get_text().startswith("Hz measured")][0]
    rows = {cells[r, 0].get_text().get_text().split(" ")[0]: cells[r, column].get_text().get_text()
            for (r, c) in cells if r > 0 and c == 0}
    assert rows["no-motion"] == "one-shot" and rows["prox"] == "on change", rows
    assert rows["accel"] == "50 / 50"
