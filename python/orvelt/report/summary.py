"""The report's summary table: a row per sensor that produced or delivered anything, and
under it a line for each failed check, failed expect, sensor problem and the clocks."""

import math

from ..recording import source_of


def _get(row, path):
    value = row
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            return None
        value = value[key]
    return value


def _ms(ns):
    return f"{ns / 1e6:.4g}"


def _rates(row):
    # As the text summary has it: one-shot and on-change sensors have no rate to show.
    if row.get("oneShot"):
        return "one-shot"
    if row.get("onChange"):
        return "on change"
    measured, requested = row.get("measuredHz"), row.get("requestedHz")
    if measured is None:
        return None
    return f"{measured:.4g} / {requested:.4g}" if requested else f"{measured:.4g}"


def _latency(row):
    figures = [_get(row, f"latency_ns.{k}") for k in ("p50", "p95", "max")]
    if None in figures or not _get(row, "latency_ns.count"):
        return None
    return " / ".join(_ms(v) for v in figures)


def _jitter(row, unit=""):
    """The p95 interval jitter in ms, and as a share of the interval in force."""
    p95, interval = _get(row, "jitter_ns.p95"), row.get("interval_ns")
    if p95 is None or not _get(row, "jitter_ns.count"):
        return None
    share = f" ({100 * p95 / interval:.2g}%)" if interval else ""
    return _ms(p95) + unit + share


# The summary table: heading, and the row's field (the tool's JSON summary names) or a function
# of the row. A column shows when any row has it.
SUMMARY_COLUMNS = [
    ("sensor", "name"), ("type", "sensorType"), ("generated", "generated"),
    ("expected", lambda row: row.get("expected", row.get("whileForwarding"))),
    ("received", "received"), ("dropped", "dropped"),
    ("left out\nby sensor", "droppedBySensor"), ("suppressed", "suppressed"),
    ("malformed", "malformed"), ("batches", "batches"), ("gaps", "gaps"),
    ("overlaps", "overlaps"), ("Hz measured\n/ requested", _rates),
    ("jitter p95\nms", _jitter), ("latency ms\np50 / p95 / max", _latency),
    ("latency ms\nrequested", lambda row: _ms(row["requestedLatency_ns"])
     if row.get("requestedLatency_ns") else None),
    ("problems", lambda row: len(row.get("problems") or [])),
]
#: Relative widths of the wider columns (the others are 1).
COLUMN_WIDTHS = {"sensor": 1.3, "latency ms\np50 / p95 / max": 1.6,
                 "Hz measured\n/ requested": 1.3, "jitter p95\nms": 1.1}
#: Columns whose non-zero value marks a problem in the table.
ALARM_COLUMNS = ("gaps", "overlaps", "dropped", "malformed", "problems")


def _table_cell(value):
    if isinstance(value, float):
        return f"{value:.4g}" if math.isfinite(value) else str(value)
    if isinstance(value, (list, tuple)):
        return "; ".join(str(v) for v in value) or "—"
    return str(value)


def _summary_rows(source):
    return [r for r in source.summary_rows()
            if r.get("generated") or r.get("received") or r.get("batches")]


def draw_summary(ax, source):
    """The summary table, one row per sensor that produced or delivered anything."""
    source = source_of(source)
    ax.axis("off")
    rows = _summary_rows(source)
    if not rows:
        ax.text(0.5, 0.5, "no summary", ha="center", va="center", color="#777777")
        return
    cells = []
    for row in rows:
        cells.append([])
        for _, field in SUMMARY_COLUMNS:
            value = field(row) if callable(field) else row.get(field)
            cells[-1].append(None if value is None else _table_cell(value))
    shown = [k for k in range(len(SUMMARY_COLUMNS)) if any(c[k] is not None for c in cells)]
    headings = [SUMMARY_COLUMNS[k][0] for k in shown]
    cells = [[c[k] if c[k] is not None else "" for k in shown] for c in cells]
    widths = [COLUMN_WIDTHS.get(h, 1.0) for h in headings]
    widths = [w / sum(widths) for w in widths]
    # The table on top, then each failed check of a sensor on a line of its own, and the clocks.
    problems = _problem_lines(rows, source) + _clock_lines(source)
    table_part = TABLE_LINE * (len(rows) + 2)
    table_share = table_part / (table_part + PROBLEM_LINE * len(problems))
    table = ax.table(cellText=cells, colLabels=headings, colWidths=widths, loc="upper center",
                     cellLoc="right", colLoc="right", bbox=[0, 1 - table_share, 1, table_share])
    for k, line in enumerate(problems):
        y = (1 - table_share) * (1 - (k + 0.5) / len(problems))
        ax.text(0.0, y, line, transform=ax.transAxes, va="center", ha="left", fontsize=8,
                color="#333333" if line.startswith("clock:") else "#a61c00")
    table.auto_set_font_size(False)
    table.set_fontsize(8)
    for (r, c), cell in table.get_celld().items():
        cell.set_linewidth(0.3)
        if r == 0:
            cell.set_facecolor("#e8e8e8")
            cell.set_text_props(fontweight="bold", fontsize=7.5)
        elif headings[c] in ALARM_COLUMNS and cells[r - 1][c] not in ("0", "", "—"):
            cell.set_facecolor("#f4cccc")
        if headings[c] == "sensor":
            cell.set_text_props(ha="left")
            cell._loc = "left"
    _fit_columns(ax, table, len(headings), len(rows))
    ax.set_title("summary", loc="left", fontsize=10, fontweight="bold")


def _fit_columns(ax, table, columns, rows):
    """Each column as wide as its widest text (the heading's two lines taller than a row), the
    font made smaller until every text fits its cell, so that no heading or value runs into
    the next at any page width."""
    renderer = ax.figure._get_renderer()
    cells = table.get_celld()
    available = ax.get_window_extent(renderer).width
    for size in (8, 7.5, 7, 6.5, 6, 5.5, 5):
        for (r, _), cell in cells.items():
            cell.get_text().set_fontsize(size - 0.5 if r == 0 else size)
        pad = 2.5 * size * renderer.points_to_pixels(1)
        need = [pad + max(cells[r, c].get_text().get_window_extent(renderer).width
                          for r in range(rows + 1)) for c in range(columns)]
        if sum(need) <= available:
            break
    for (r, c), cell in cells.items():
        cell.set_width(need[c] / sum(need))
        cell.set_height(2.0 if r == 0 else 1.0)  # relative: the table fills its box


TABLE_LINE = 0.22  # inches a table row takes; the heading takes two
#: Said when the summary counts samples that the input does not hold (orvelt-sim -q --json).
NO_SAMPLES = ("no samples to plot: the input holds no batches (orvelt-sim -q leaves them out "
              "of --json); the summary below is the session's")
PROBLEM_LINE = 0.2


def _failed_check_lines(source):
    """The enforced checks that judged and failed, as the tool names them."""
    lines = []
    for check in source.summary_record().get("checks") or []:
        if check.get("judged") and check.get("enforced") and not check.get("passed"):
            segment = check.get("segment")
            where = f" (segment {segment})" if segment is not None else ""
            lines.append(f"check FAILED {check.get('sensor')} {check.get('check')}{where}: "
                         f"{check.get('detail', '')}")
    return lines


def _problem_lines(rows, source=None):
    """Failed checks, failed expects and each sensor's problems, a line each."""
    lines, listed = [], set()
    if source is not None:
        lines += _failed_check_lines(source)
        lines += [f"expect FAILED at {line}" for line in source.failed_expects()]
        # A failed check is also among its sensor's problems: listed once, as the check.
        listed = {(c.get("sensor"), f"{c.get('check')}: {c.get('detail')}")
                  for c in source.summary_record().get("checks") or []}
    return lines + [f"{row.get('name')}: {problem}" for row in rows
                    for problem in row.get("problems") or []
                    if (row.get("name"), problem) not in listed]


def _clock_lines(source):
    line = source.clock_line() if hasattr(source, "clock_line") else None
    return [line] if line else []


def _summary_height(source):
    rows = _summary_rows(source)
    lines = len(_problem_lines(rows, source)) + len(_clock_lines(source))
    return 0.45 + TABLE_LINE * (len(rows) + 2) + PROBLEM_LINE * lines
