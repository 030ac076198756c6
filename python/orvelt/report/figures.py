"""Plotted reports of a session: per sensor each axis over time, the sample-interval histogram,
the batch latency over time and the noise (the Allan deviation, log-log), and the summary
table.

    python3 -m orvelt.report examples/accel.session -o accel.png
    python3 -m orvelt.report run.jsonl -o run.pdf           # orvelt-sim --json output

A ``.session`` file is run through the engine (simulated link); anything else is read as the
JSON lines of ``orvelt-sim --json``. PNG draws every sensor on one page; PDF gives the summary
and then one page per sensor. Headless: the Agg backend, no display needed.
"""

import argparse
import math
import sys

import matplotlib

matplotlib.use("Agg")  # before pyplot: reports are files, never windows
import numpy as np  # noqa: E402
from matplotlib.backends.backend_pdf import PdfPages  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.ticker import MaxNLocator, NullFormatter  # noqa: E402

from .. import protocol  # noqa: E402
from ..recording import (UNITS, VALUE_COLUMNS, JsonRecording, payload_of,  # noqa: E402
                        source_of)

from .._core import SessionError  # noqa: E402
from .summary import (NO_SAMPLES, _jitter, _summary_height,  # noqa: E402
                             _summary_rows, draw_summary)

#: The first bytes of a recording's file.
RECORDING_MAGIC = b"ORVREC\r\n"

AXIS_COLOURS = {"x": "#d62728", "y": "#2ca02c", "z": "#1f77b4", "hpa": "#9467bd",
                "near": "#8c564b"}
#: Above this many samples a value plot shows each bin's range and mean instead of every
#: point, so that an hour at 400 Hz stays readable (and quick).
MAX_POINTS = 20000
ROW_HEIGHT = 2.7
WIDTH = 17.0



def nearest_rank(values, p):
    """The p-th percentile as the tool gives it: the smallest value with at least p% of the
    values at or below it (rank ceil(p n / 100), at least 1)."""
    values = np.sort(np.asarray(values, dtype=np.float64))
    rank = max(1, math.ceil(p / 100 * len(values)))
    return float(values[rank - 1])


def _seconds(ns, start=0):
    """Seconds from the session's start (on a device link the clock is the device's)."""
    return (np.asarray(ns, dtype=np.int64) - start).astype(np.float64) / 1e9


def _first(row, *keys):
    for key in keys:
        value = row.get(key)
        if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0:
            return float(value)
    return None


def _nominal_interval_ms(row):
    ns = _first(row, "interval_ns")
    if ns:
        return ns / 1e6
    hz = _first(row, "inForceHz", "requestedHz")
    return 1e3 / hz if hz else None


def _requested_latency_ms(row):
    ns = _first(row, "requestedLatency_ns")
    return ns / 1e6 if ns else None


def _segment_of(times_ns, starts_ns):
    """Each time's configuration segment: the index of the last start at or before it (-1
    before the first)."""
    return np.searchsorted(np.asarray(starts_ns, dtype=np.int64),
                           np.asarray(times_ns, dtype=np.int64), side="right") - 1


def segment_intervals(t_ns, configurations, row):
    """Per configuration segment with two samples or more: (index, the interval in force in
    ms, the median spacing in ms). A step between segments belongs to neither; the last
    segment's interval is the one the summary says is in force (the sensor may clamp)."""
    t_ns = np.sort(np.asarray(t_ns, dtype=np.int64))
    segment = _segment_of(t_ns, [c["start_ns"] for c in configurations])
    found = []
    for k, configuration in enumerate(configurations):
        steps = np.diff(t_ns[segment == k]) / 1e6
        interval = configuration["interval_ns"] / 1e6 or None
        if k == len(configurations) - 1 and _first(row, "interval_ns"):
            interval = row["interval_ns"] / 1e6
        if len(steps):
            found.append((k, interval, nearest_rank(steps, 50)))
    return found


def segment_latencies(recv_ns, latency_ns, configurations):
    """Per configuration segment with batches: (index, requested latency in ms, the median
    oldest-sample latency in ms), each batch in the segment of its receipt."""
    segment = _segment_of(recv_ns, [c["start_ns"] for c in configurations])
    latency = np.asarray(latency_ns, dtype=np.float64) / 1e6
    return [(k, c["latency_ns"] / 1e6, nearest_rank(latency[segment == k], 50))
            for k, c in enumerate(configurations) if (segment == k).any()]


def _mark_configurations(axes, configurations, start):
    """A dotted line at each configuration's start on the time plots."""
    for ax in axes:
        for k, configuration in enumerate(configurations):
            ax.axvline((configuration["start_ns"] - start) / 1e9, color="#555555",
                       linestyle=":", linewidth=1,
                       label="configuration" if k == 0 and ax is axes[-1] else None)


def _mark_faults(axes, windows, start):
    """A shaded span for each runtime fault's window on the time plots."""
    for ax in axes:
        for k, (begin, end, _) in enumerate(windows):
            ax.axvspan((begin - start) / 1e9, (end - start) / 1e9, color="#d62728", alpha=0.08,
                       linewidth=0, label="fault set" if k == 0 and ax is axes[-1] else None)


def _value_figures(row, column):
    """The engine's mean and sd of one value column, from the summary row."""
    values = row.get("values") or []
    for figures in values:
        if figures.get("name") == column:
            return figures
    return values[0] if len(values) == 1 else None


def _value_columns(payload):
    return VALUE_COLUMNS[payload] or ("occurrence",)


def _envelope(t, values, bins=2000):
    """Consecutive runs of points as one point each: mean time, min, max and mean value."""
    size = -(-len(t) // bins)
    pad = size * bins - len(t)
    def chunks(a, fill):
        return np.concatenate([a, np.full(pad, fill)]).reshape(bins, size)
    count = chunks(np.ones(len(t)), 0.0).sum(axis=1)
    used = count > 0
    centre = chunks(t, 0.0).sum(axis=1)[used] / count[used]
    low = chunks(values, np.inf).min(axis=1)[used]
    high = chunks(values, -np.inf).max(axis=1)[used]
    mean = chunks(values, 0.0).sum(axis=1)[used] / count[used]
    return centre, low, high, mean


def _broken_at_gaps(t, values, gap):
    """The points with a NaN between two more than gap apart, so that a line breaks there."""
    if not gap or len(t) < 2:
        return t, values
    at = np.nonzero(np.diff(t) > gap)[0] + 1
    return np.insert(t, at, np.nan), np.insert(values, at, np.nan)


def _draw_series(ax, t, values, colour, label, gap=None):
    if len(t) > MAX_POINTS:
        centre, low, high, mean = _envelope(t, values)
        ax.fill_between(centre, low, high, color=colour, alpha=0.3, linewidth=0)
        ax.plot(centre, mean, color=colour, linewidth=0.8, label=label)
    else:
        shown_t, shown = _broken_at_gaps(t, values, gap)
        ax.plot(shown_t, shown, color=colour, linewidth=0.8, label=label,
                marker="." if len(t) <= 60 else None, markersize=3)


def _draw_values(axes, samples, sensor, payload, row, start):
    """One axes per value (x, y, z each on its own scale, so that noise shows beside 1 g)."""
    unit = UNITS.get(sensor, "")
    t = _seconds(samples["t_ns"], start)
    for ax, column in zip(axes, _value_columns(payload)):
        ax.grid(True, alpha=0.3)
        ax.ticklabel_format(axis="y", useOffset=False)
        if column == "occurrence":
            ax.eventplot(t, colors="#444444", lineoffsets=0.5, linelengths=0.8)
            ax.set_yticks([])
            ax.set_ylabel("occurrence", fontsize=8)
        elif column == "near":
            near = samples["near"].to_numpy().astype(float)
            ax.step(t, near, where="post", color=AXIS_COLOURS["near"], linewidth=0.8,
                    marker="o" if len(t) <= 200 else None, markersize=3)
            ax.set_yticks([0, 1], ["far", "near"])
            ax.set_ylim(-0.2, 1.2)
        else:
            values = samples[column].to_numpy(dtype=np.float64)
            # A step longer than 1.8 intervals is a gap (the event-gap check's): no line across.
            # The interval is the last configuration's or the typical step, whichever is longer,
            # so that a slower configuration before the last is no gap.
            steps = np.diff(np.sort(t))
            typical = nearest_rank(steps, 50) * 1e3 if len(steps) else 0.0
            nominal = max(_nominal_interval_ms(row) or 0.0, typical)
            _draw_series(ax, t, values, AXIS_COLOURS[column], column,
                         gap=1.8 * nominal / 1e3 if nominal else None)
            label = unit if column == "hpa" else f"{column} ({unit})" if unit else column
            ax.set_ylabel(label, fontsize=8)
            figures = _value_figures(row, column)
            if figures and figures.get("count"):
                ax.text(0.995, 0.92, f"mean {figures['mean']:.5g}  sd {figures['sd']:.3g}",
                        ha="right", va="top", fontsize=7, transform=ax.transAxes,
                        bbox=dict(boxstyle="round", facecolor="white", alpha=0.7,
                                  linewidth=0))
        ax.tick_params(labelsize=7)
    for ax in axes[:-1]:
        ax.tick_params(labelbottom=False)
    axes[-1].set_xlabel("sample time (s)", fontsize=8)


def _draw_intervals(ax, samples, row, configurations=()):
    t = samples["t_ns"].to_numpy(dtype=np.int64)
    intervals = np.diff(np.sort(t)) / 1e6 if len(t) > 1 else np.array([])
    ax.set_xlabel("interval between samples (ms)")
    ax.set_ylabel("count")
    ax.grid(True, alpha=0.3)
    if len(intervals) == 0:
        ax.text(0.5, 0.5, "fewer than two samples", ha="center", va="center",
                transform=ax.transAxes, color="#777777")
        return
    median = nearest_rank(intervals, 50)
    nominal = None if row.get("onChange") else _nominal_interval_ms(row)
    longest = max([m for _, _, m in segment_intervals(t, configurations, row)] or [0.0]) \
        if configurations else 0.0
    top = max(3 * median, 3 * longest, 1.5 * nominal if nominal else 0.0, 1e-6)
    shown = intervals[intervals <= top]
    beyond = len(intervals) - len(shown)
    low, high = float(shown.min()), float(shown.max())
    span = max(high - low, 0.05 * max(median, 1e-6))  # a perfect clock is still a visible bar
    ax.hist(shown, bins=40, range=(low - span * 0.1, high + span * 0.1), color="#4c72b0")
    ax.xaxis.set_major_locator(MaxNLocator(5))
    segments = segment_intervals(t, configurations, row) if configurations else []
    if len(segments) > 1:  # each configuration its own line and median
        styles = ["--", "-.", ":"]
        for n, (k, interval, segment_median) in enumerate(segments):
            in_force = f"in force {interval:.3g} ms, " if interval and not row.get(
                "onChange") else ""
            ax.axvline(interval or segment_median, color="#333333", linestyle=styles[n % 3],
                       linewidth=1, label=f"segment {k}: {in_force}median "
                                          f"{segment_median:.3f} ms")
        medians = f"{len(segments)} configurations"
    else:
        medians = f"median {median:.3f} ms"
        if nominal:
            ax.axvline(nominal, color="#333333", linestyle="--", linewidth=1,
                       label=f"in force {nominal:.3g} ms")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="upper left", fontsize=6.5)
    note = f"min {intervals.min():.3f} ms\n{medians}\nmax {intervals.max():.3f} ms"
    jitter = _jitter(row, " ms")
    if jitter and not row.get("onChange"):
        note += f"\njitter p95 {jitter}"
    if beyond:
        note += f"\n{beyond} over {top:.3g} ms (not shown)"
    ax.text(0.98, 0.95 if len(segments) < 2 else 0.7, note, ha="right", va="top", fontsize=7,
            transform=ax.transAxes,
            bbox=dict(boxstyle="round", facecolor="white", alpha=0.8, linewidth=0.5))


def _draw_latency(ax, batches, row, start, configurations=()):
    ax.set_xlabel("host receive time (s)")
    ax.set_ylabel("latency (ms)")
    ax.grid(True, alpha=0.3)
    if len(batches) == 0:
        ax.text(0.5, 0.5, "no batches", ha="center", va="center", transform=ax.transAxes,
                color="#777777")
        return
    recv = _seconds(batches["recv_ns"], start)
    oldest = batches["latency_ns"].to_numpy(dtype=np.float64) / 1e6
    newest = (batches["recv_ns"] - batches["last_ns"]).to_numpy(dtype=np.float64) / 1e6
    median, worst = nearest_rank(oldest, 50), oldest.max()
    shown_recv, shown_oldest = recv, oldest
    if len(recv) > MAX_POINTS:  # each point the range of a run of batches
        shown_recv, _, shown_oldest, _ = _envelope(recv, oldest)
        _, newest, _, _ = _envelope(recv, newest)
    ax.fill_between(shown_recv, newest, shown_oldest, color="#dd8452", alpha=0.25, linewidth=0,
                    label="newest … oldest sample")
    ax.plot(shown_recv, shown_oldest, "o-" if len(shown_recv) <= 200 else "-", color="#c44e52",
            markersize=3, linewidth=0.8, label="oldest sample")
    segments = segment_latencies(batches["recv_ns"], batches["latency_ns"], configurations) \
        if configurations else []
    if len(segments) > 1:
        # The requested latency as a step: each configuration's from its start.
        starts = [(c["start_ns"] - start) / 1e9 for c in configurations]
        ends = starts[1:] + [max(float(recv.max()), starts[-1])]
        for k, (begin, end) in enumerate(zip(starts, ends)):
            if configurations[k]["latency_ns"]:
                ax.hlines(configurations[k]["latency_ns"] / 1e6, begin, end, color="#333333",
                          linestyle="--", linewidth=1,
                          label="requested latency" if k == 0 else None)
        requested = max(c["latency_ns"] for c in configurations) / 1e6
        medians = "".join(f"\nsegment {k}: median {m:.4g} ms" for k, _, m in segments)
        title = f"oldest sample: max {worst:.4g} ms{medians}"
    else:
        requested = _requested_latency_ms(row)
        if requested:
            ax.axhline(requested, color="#333333", linestyle="--", linewidth=1,
                       label=f"requested {requested:.4g} ms")
        title = f"oldest sample: median {median:.4g} ms, max {worst:.4g} ms"
    _mark_configurations([ax], configurations, start)
    top = max(float(worst), requested or 0.0)
    ax.set_ylim(min(0.0, float(newest.min())), top * 1.6 if top > 0 else 1.0)
    ax.legend(loc="upper left", fontsize=6.5, title_fontsize=7, alignment="left", title=title)


def _title(source, sensor, samples, batches):
    row = source.summary_row(sensor)
    sensor_type = source.sensor_type(sensor)
    parts = [f"{sensor} (type {sensor_type})",
             f"{len(samples)} samples in {len(batches)} batches"]
    measured, requested = row.get("measuredHz"), row.get("requestedHz")
    if measured:
        parts.append(f"{measured:.4g} Hz measured" + (f" / {requested:.4g} Hz requested"
                                                        if requested else ""))
    if row:
        parts.append(f"gaps {row.get('gaps', 0)}, overlaps {row.get('overlaps', 0)}")
    return "   ·   ".join(parts)


# Layout in inches: every block of a figure has a fixed height, so that a report of one sensor
# and one of ten read alike, and nothing needs a layout engine (slow with many panels).
TITLE_SPACE = 0.55
BLOCK_TOP = 0.32  # a sensor's title line
BLOCK_BOTTOM = 0.5  # tick labels and the x label
LEFT, RIGHT = 0.75, 0.2


def _sensor_axes(figure, top, height, payload, stacked=False):
    """Axes for one sensor in the band [top - height, top] (figure fractions): the values at
    the left and the three other panels (intervals, latency, noise) at the right, or (stacked,
    a page of its own) the values across the top and the three others below them."""
    width, total = figure.get_size_inches()
    y_top = top - BLOCK_TOP / total
    y_bottom = top - height + BLOCK_BOTTOM / total
    left, right = LEFT / width, 1 - RIGHT / width
    rows = len(_value_columns(payload))
    if stacked:
        middle = y_bottom + (y_top - y_bottom) * 0.42
        values = figure.add_gridspec(rows, 1, left=left, right=right, top=y_top,
                                     bottom=middle + (BLOCK_BOTTOM + 0.1) / total,
                                     hspace=0.25)
        others = figure.add_gridspec(1, 3, left=left, right=right, top=middle, bottom=y_bottom,
                                     width_ratios=(1, 1, 0.8), wspace=0.3)
    else:
        split = left + (right - left) * 0.38
        values = figure.add_gridspec(rows, 1, left=left, right=split, top=y_top,
                                     bottom=y_bottom, hspace=0.12)
        others = figure.add_gridspec(1, 3, left=split + 0.75 / width, right=right, top=y_top,
                                     width_ratios=(1, 1, 0.8), bottom=y_bottom, wspace=0.42)
    first = figure.add_subplot(values[0])
    value_axes = [first] + [figure.add_subplot(values[k], sharex=first) for k in range(1, rows)]
    return (value_axes, figure.add_subplot(others[0]), figure.add_subplot(others[1]),
            figure.add_subplot(others[2]))


def _draw_noise(ax, samples, sensor_type):
    """The Allan deviation of each value, log-log, with the lines fitted to its white part and
    to its long end, and its minimum (the bias instability) marked; orvelt.noise's figures."""
    from ..allan import noise

    columns = [c for c in ("x", "y", "z", "hpa") if c in samples.columns]
    frame = noise(samples, sensor=sensor_type) if columns and len(samples) > 1 else None
    if frame is None or frame.empty:
        ax.text(0.5, 0.5, "no Allan deviation: too few samples" if columns else
                "no Allan deviation: no values", ha="center", va="center", fontsize=8,
                transform=ax.transAxes)
        ax.set_xticks([])
        ax.set_yticks([])
        return
    unit = frame.unit.iloc[0]
    for value in columns:
        curve = frame[frame.value == value]
        figures = frame.attrs["figures"][value]
        if curve.empty:
            continue
        tau, adev = curve.tau_s.to_numpy(), curve.adev.to_numpy()
        colour = AXIS_COLOURS.get(value, "black")
        ax.loglog(tau, adev, marker="o", markersize=2.5, linewidth=1, color=colour,
                  label=f"{value}: {figures['density']:.3g} {figures['densityUnit']}".strip())
        ax.fill_between(tau, curve.low95.to_numpy(), curve.high95.to_numpy(), color=colour,
                        alpha=0.15, linewidth=0)
        if not figures["known"]:
            continue
        # The fitted slopes: through the first point and through the last.
        white = adev[0] * (tau / tau[0]) ** figures["whiteSlope"]
        ax.loglog(tau, white, linestyle=":", linewidth=0.8, color=colour)
        tail = tau[-3:]
        ax.loglog(tail, adev[-1] * (tail / tau[-1]) ** figures["longSlope"], linestyle="--",
                  linewidth=0.8, color=colour)
        at = int(np.argmin(adev))
        ax.plot([tau[at]], [adev[at]], marker="v", color=colour, markersize=5)
    first = frame.attrs["figures"][columns[0]]
    if first["known"]:
        ax.text(0.02, 0.02, f"slopes {first['whiteSlope']:+.2f} … {first['longSlope']:+.2f}",
                transform=ax.transAxes, fontsize=6.5)
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_minor_formatter(NullFormatter())  # decades only: a narrow panel has no room
    ax.set_xlabel("averaging time τ (s)")
    ax.set_ylabel(f"Allan deviation ({unit})" if unit else "Allan deviation")
    ax.legend(fontsize=6, loc="upper right", frameon=False)


def draw_sensor(figure, top, height, source, sensor, stacked=False):
    """Draws one sensor into the band of the figure that starts at top: its values, the
    sample-interval histogram and the batch latency (stacked: see _sensor_axes)."""
    source = source_of(source)
    samples = source.samples(sensor)
    batches = source.batches(sensor)
    row = source.summary_row(sensor)
    payload = payload_of(source.sensor_type(sensor))
    value_axes, intervals_ax, latency_ax, noise_ax = _sensor_axes(figure, top, height, payload,
                                                                  stacked)
    start = source.start_ns
    configurations = source.configurations(sensor)
    _draw_values(value_axes, samples, sensor, payload, row, start)
    _mark_configurations(value_axes, configurations, start)
    _mark_faults(value_axes + [latency_ax], source.fault_windows(), start)
    value_axes[0].set_title(_title(source, sensor, samples, batches), loc="left", fontsize=10,
                            fontweight="bold")
    _draw_intervals(intervals_ax, samples, row, configurations)
    intervals_ax.set_title("sample intervals", fontsize=9)
    _draw_latency(latency_ax, batches, row, start, configurations)
    latency_ax.set_title("batch latency (receive − sample time)", fontsize=9)
    _draw_noise(noise_ax, samples, source.sensor_type(sensor))
    noise_ax.set_title("noise: Allan deviation", fontsize=9)
    end = (source.end_ns - start) / 1e9
    if end > 0:
        value_axes[0].set_xlim(0, end)
        latency_ax.set_xlim(0, end)
    for ax in (intervals_ax, latency_ax, noise_ax):
        ax.tick_params(labelsize=7)
        ax.xaxis.label.set_size(8)
        ax.yaxis.label.set_size(8)
    return value_axes + [intervals_ax, latency_ax, noise_ax]


def sensor_figure(source, sensor, figure=None):
    """One sensor's panels in a figure (a new one unless given)."""
    source = source_of(source)
    figure = figure or Figure(figsize=(WIDTH, ROW_HEIGHT + 0.2))
    draw_sensor(figure, 1 - 0.1 / figure.get_size_inches()[1], 1 - 0.1 /
                figure.get_size_inches()[1], source, sensor)
    return figure


def _report_title(source):
    start, end = source.start_ns, source.end_ns
    title = f"ORVELT report: {source.title}"
    if end > start:
        title += f"   ({(end - start) / 1e9:.3f} s"
        title += f" from {start / 1e9:.3f} s of the link's clock)" if start else ")"
    return title


def report_figure(source, sensors=None):
    """Every sensor (or those named) as a band of panels, the summary table below."""
    source = source_of(source)
    sensors = list(sensors) if sensors is not None else source.stream_names()
    table = _summary_height(source)
    total = TITLE_SPACE + ROW_HEIGHT * len(sensors) + table + 0.2
    figure = Figure(figsize=(WIDTH, total))
    figure.suptitle(_report_title(source), y=1 - 0.15 / total, va="top", fontsize=13,
                    fontweight="bold")
    top = 1 - TITLE_SPACE / total
    for sensor in sensors:
        draw_sensor(figure, top, ROW_HEIGHT / total, source, sensor)
        top -= ROW_HEIGHT / total
    if not sensors and any(r.get("received") for r in _summary_rows(source)):
        figure.text(LEFT / WIDTH, 1 - (TITLE_SPACE - 0.05) / total, NO_SAMPLES, fontsize=9,
                    color="#a61c00", va="top")
    width = WIDTH
    ax = figure.add_axes([LEFT / width, 0.2 / total, 1 - (LEFT + RIGHT) / width,
                          (table - 0.45) / total])
    draw_summary(ax, source)
    return figure


#: A PDF's pages: A4, landscape (inches), so that a report prints as it is.
A4_LANDSCAPE = (11.69, 8.27)


def pdf_pages(source, sensors=None):
    """The PDF's pages as figures, A4 landscape: the summary, then a page per sensor."""
    source = source_of(source)
    sensors = list(sensors) if sensors is not None else source.stream_names()
    width, height = A4_LANDSCAPE
    first = Figure(figsize=A4_LANDSCAPE)
    first.suptitle(_report_title(source), y=1 - 0.15 / height, va="top",
                   fontsize=11, fontweight="bold")
    # The table as tall as its rows need, up to the page's height.
    table = min(_summary_height(source), height - TITLE_SPACE - 0.2)
    draw_summary(first.add_axes([LEFT / width, 1 - (TITLE_SPACE + table - 0.25) / height,
                                 1 - (LEFT + RIGHT) / width,
                                 (table - 0.45) / height]), source)
    yield first
    for sensor in sensors:
        page = Figure(figsize=A4_LANDSCAPE)
        draw_sensor(page, 1 - 0.1 / height, 1 - 0.3 / height, source, sensor, stacked=True)
        yield page


def write_report(source, output, sensors=None):
    """Writes a PNG (all on one page) or a PDF of A4 landscape pages (the summary, then a
    page per sensor)."""
    source = source_of(source)
    output = str(output)
    if output.lower().endswith(".pdf"):
        with PdfPages(output) as pdf:
            for page in pdf_pages(source, sensors):
                pdf.savefig(page)
    else:
        report_figure(source, sensors).savefig(output, dpi=100)


def _is_recording(path):
    try:
        with open(path, "rb") as file:
            return file.read(8) == RECORDING_MAGIC
    except OSError:
        return False


def load(path, nanoapp=None, seed=1):
    """A session file run through the engine, a recording (orvelt-sim --record) replayed
    through it, or the tool's JSON lines read back."""
    path = str(path)
    if _is_recording(path):
        from ..session import Recording

        return Recording(path)
    if path.endswith(".session"):
        from ..session import Session  # needs the engine; JSON lines do not

        session = Session(nanoapp=nanoapp, seed=seed)
        try:
            session.run_file(path)
        except BaseException:
            session.close()
            raise
        return session
    return JsonRecording.from_file(path)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m orvelt.report", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input",
                        help="a .session file, a recording (orvelt-sim --record), or "
                             "orvelt-sim --json output")
    parser.add_argument("-o", "--output", default="report.png",
                        help="a .png, .pdf or .html file (an .html from a battery's JSON lines "
                             "or a sweep's results.csv too)")
    parser.add_argument("--title", help="the page's title (.html; default the input's name)")
    parser.add_argument("--sensor", action="append", help="only this sensor (repeatable)")
    parser.add_argument("--nanoapp", help="the nanoapp for a session file")
    parser.add_argument("--seed", type=int, default=1, help="of the simulated sensors")
    options = parser.parse_args(argv)
    if options.output.lower().endswith(".html"):
        from . import html

        try:
            html.write_html(options.input, options.output, lambda path: load(
                path, nanoapp=options.nanoapp, seed=options.seed), options.title)
        except (OSError, ValueError, SessionError) as error:
            parser.exit(2, f"{parser.prog}: {error}\n")
        print(f"wrote {options.output}")
        return 0
    try:
        source = load(options.input, nanoapp=options.nanoapp, seed=options.seed)
    except (OSError, ValueError, SessionError) as error:
        parser.exit(2, f"{parser.prog}: {error}\n")
    try:
        unknown = [s for s in options.sensor or [] if s not in source.stream_names()]
        if unknown:
            parser.exit(2, f"{parser.prog}: no data for {', '.join(unknown)} "
                           f"(sensors: {', '.join(source.stream_names()) or 'none'})\n")
        if not source.stream_names() and any(r.get("received") for r in _summary_rows(source)):
            print(f"{parser.prog}: {NO_SAMPLES}", file=sys.stderr)
        write_report(source, options.output, options.sensor)
    except (OSError, ValueError) as error:
        parser.exit(2, f"{parser.prog}: {error}\n")
    finally:
        if hasattr(source, "close"):
            source.close()
    print(f"wrote {options.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
