"""Results a browser shows: one self-contained HTML page for a session or a recording, a
battery (orvelt-sim suite) or a sweep (results.csv).

    python3 -m orvelt.report examples/accel.session -o accel.html
    python3 -m orvelt.report run.jsonl -o run.html          # orvelt-sim --json output
    python3 -m orvelt.report battery.jsonl -o battery.html  # orvelt-sim suite --json output
    python3 -m orvelt.report results/results.csv -o results/report.html

Every page is one file: its styles and scripts inline, its plots inline as matplotlib's SVG
(the figures of the PNG report), and a content security policy that lets it fetch nothing.
The tables are plain HTML, readable without scripts; the scripts only sort, filter and page
them. Each page is made from the summary records the JSON holds (a session's summary record,
a battery's cell records, a sweep's rows), so that page and JSON never disagree.
"""

import csv
import html
import io
import json
import os
import re

from ..recording import JsonRecording, source_of
from .summary import SUMMARY_COLUMNS, _clock_lines, _summary_rows, _table_cell

#: Above this many rows a table shows a page of PAGE_ROWS at a time, so that a sweep of ten
#: thousand cells stays quick to open, filter and sort. Without scripts the pages after the
#: first are closed <details> of their own: a browser lays out none of them until opened.
PAGE_PAST = 3000
PAGE_ROWS = 500

#: Verdicts in the order that sorting by verdict gives: failures first.
VERDICT_ORDER = {"failed": 0, "error": 1, "not judged": 2, "reported": 3, "passed": 4}

STYLE = """
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em auto;max-width:1500px;padding:0 1em;
color:#222}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:1.2em 0 .4em}
h3{font-size:1em;margin:.8em 0 .3em}
.verdict{font-size:1.25em;font-weight:bold;padding:.5em .8em;border-radius:4px;margin:.5em 0}
.verdict.passed{background:#d9f2d9;color:#14591a}.verdict.failed{background:#f8d4d4;
color:#8a1010}
.counts span{display:inline-block;margin-right:1.5em}.counts b{font-size:1.1em}
table{border-collapse:collapse;margin:.4em 0;font-size:13px}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#eee;white-space:pre-line}th[data-sort]{cursor:pointer}
td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.failed td.v,td.v.failed,span.failed{color:#a00;font-weight:bold}
td.v.error,span.error{color:#a05a00;font-weight:bold}
td.v.passed,span.passed{color:#17641d}td.v.reported,td.v.notjudged{color:#666}
td.alarm{background:#f4cccc}
ul.failures li{margin:.15em 0}ul.failures a{color:#8a1010}
.panel{border-top:2px solid #bbb;margin-top:1.5em;padding-top:.3em}
.panel:target,.cell:target{outline:3px solid #e0a000;outline-offset:4px}
.plot svg{max-width:100%;height:auto}
pre{background:#f6f6f6;padding:.5em;overflow:auto;max-height:30em}
.filters{margin:.5em 0;padding:.4em;background:#f3f3f3}.filters label{margin-right:1em}
.pager button{margin:0 .3em}.note{color:#555}
.rate td.rate{font-weight:bold}.rates{display:flex;flex-wrap:wrap;gap:0 1.5em;
align-items:flex-start}caption{text-align:left}
details.cell{margin:.3em 0;border:1px solid #ddd;padding:.2em .5em}
details.cell>summary{cursor:pointer;font-weight:bold}
"""

# Sorting, filtering and paging of every table.rows: nothing else. Rows are read once; a
# filter or a sort puts the matching rows of one page back into the table's body.
SCRIPT = r"""
(function(){
'use strict';
function text(row,col){var c=row.cells[col];if(!c)return '';
  return c.hasAttribute('data-key')?c.getAttribute('data-key'):c.textContent;}
function setup(table){
  var body=table.tBodies[0],all=Array.prototype.slice.call(body.rows),page=0;
  // The later pages' rows join the table's; their own closed sections go.
  Array.prototype.forEach.call(document.querySelectorAll(
    'details[data-page-for="'+table.id+'"]'),function(d){
    all=all.concat(Array.prototype.slice.call(d.querySelector('tbody').rows));d.hidden=true;});
  var shown=all;
  var size=all.length>+(table.getAttribute('data-page-past')||1e9)?
    +table.getAttribute('data-page-rows'):0;
  var filters=Array.prototype.slice.call(document.querySelectorAll(
    '[data-filter-for="'+table.id+'"],[data-filter-for="*"]'));
  var status=document.getElementById(table.id+'-shown');
  var pager=document.getElementById(table.id+'-pager');
  function render(){
    var start=size?page*size:0,end=size?Math.min(shown.length,start+size):shown.length;
    var frag=document.createDocumentFragment();
    for(var k=start;k<end;k++)frag.appendChild(shown[k]);
    body.textContent='';body.appendChild(frag);
    if(status)status.textContent=shown.length+' of '+all.length+' rows'+
      (size&&shown.length>size?', '+(start+1)+' to '+end+' shown':'');
    if(pager){pager.hidden=!(size&&shown.length>size);
      pager.querySelector('.prev').disabled=page===0;
      pager.querySelector('.next').disabled=end>=shown.length;}
  }
  function filter(){
    var wanted=filters.map(function(f){return [f.getAttribute('data-attr'),f.value];})
      .filter(function(w){return w[1]!=='';});
    shown=all.filter(function(row){
      for(var i=0;i<wanted.length;i++){
        var have=' '+(row.getAttribute('data-'+wanted[i][0])||'')+' ';
        if(have.indexOf(' '+wanted[i][1]+' ')<0)return false;}
      return true;});
    page=0;render();
  }
  filters.forEach(function(f){f.addEventListener('change',filter);});
  var heads=table.tHead?table.tHead.rows[0].cells:[];
  Array.prototype.forEach.call(heads,function(th,col){
    if(!th.hasAttribute('data-sort'))return;
    th.title='sort';th.addEventListener('click',function(){
      var down=th.getAttribute('aria-sort')==='ascending';
      Array.prototype.forEach.call(heads,function(h){h.removeAttribute('aria-sort');});
      th.setAttribute('aria-sort',down?'descending':'ascending');
      var numeric=th.getAttribute('data-sort')==='n',sign=down?-1:1;
      var keyed=all.map(function(row,i){var t=text(row,col);
        return [numeric?(t===''?Infinity:parseFloat(t)):t,i,row];});
      keyed.sort(function(a,b){
        var d=numeric?a[0]-b[0]:(a[0]<b[0]?-1:a[0]>b[0]?1:0);
        return d?sign*d:a[1]-b[1];});
      all=keyed.map(function(k){return k[2];});filter();});
  });
  if(pager){pager.querySelector('.prev').addEventListener('click',function(){page--;render();});
    pager.querySelector('.next').addEventListener('click',function(){page++;render();});}
  render();
}
Array.prototype.forEach.call(document.querySelectorAll('table.rows'),setup);
Array.prototype.forEach.call(document.querySelectorAll('.filters'),function(bar){
  bar.hidden=false;});
// A page-wide sensor filter shows that sensor's panels only.
Array.prototype.forEach.call(document.querySelectorAll('[data-filter-for="*"]'),function(f){
  f.addEventListener('change',function(){
    Array.prototype.forEach.call(document.querySelectorAll('section.panel'),function(p){
      p.hidden=f.value!==''&&p.getAttribute('data-'+f.getAttribute('data-attr'))!==f.value;});
  });});
function openId(id){var at=id&&document.getElementById(id);
  for(var e=at;e;e=e.parentElement)if(e.tagName==='DETAILS')e.open=true;return at;}
function openTarget(){var at=openId(decodeURIComponent(location.hash.slice(1)));
  if(at)at.scrollIntoView();}
// A link into a closed section opens it at once; the browser then scrolls to its target.
document.addEventListener('click',function(ev){var a=ev.target.closest&&ev.target.closest('a');
  var h=a&&a.getAttribute('href');if(h&&h.charAt(0)==='#')openId(decodeURIComponent(h.slice(1)));});
window.addEventListener('hashchange',openTarget);openTarget();
})();
"""

#: Nothing is fetched: no connection, no image but the page's own, scripts and styles inline.
POLICY = ("default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
          "img-src data:")


def _e(value):
    return html.escape(str(value), quote=True)


def _page(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<meta http-equiv=\"Content-Security-Policy\" content=\"{POLICY}\">"
            "<meta name=\"viewport\" content=\"width=device-width\">"
            f"<title>{_e(title)}</title><style>{STYLE}</style></head>\n<body>\n{body}\n"
            f"<script>{SCRIPT}</script>\n</body></html>\n")


def _write(path, text):
    """Writes the page whole or not at all: a reader never sees half a page."""
    path = str(path)
    part = path + ".part"
    with open(part, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(part, path)


def anchor(kind, name):
    """An element id for a sensor's panel or a cell: letters, digits and - only."""
    return f"{kind}-" + re.sub(r"[^A-Za-z0-9]+", "-", str(name)).strip("-")


def _svg(figure, salt):
    """The figure as an inline <svg> element: text as paths (no font to fetch), ids salted so
    that two figures on one page never share one."""
    import matplotlib

    out = io.StringIO()
    with matplotlib.rc_context({"svg.hashsalt": salt, "svg.fonttype": "path"}):
        figure.savefig(out, format="svg", metadata={"Date": None})
    text = out.getvalue()
    return text[text.index("<svg"):]


def _verdict_class(verdict):
    return verdict.replace(" ", "")


def _verdict_cell(verdict):
    return (f"<td class=\"v {_verdict_class(verdict)}\" data-key=\"{VERDICT_ORDER[verdict]}\">"
            f"{_e(verdict)}</td>")


def _number(value):
    if value is None:
        return ""
    return _table_cell(value) if isinstance(value, float) else str(value)


def _filter_bar(table_id, filters):
    """Selects that filter table_id's rows by an attribute; hidden until the script runs."""
    parts = []
    for attribute, label, values in filters:
        options = "".join(f"<option value=\"{_e(v)}\">{_e(v)}</option>" for v in values)
        parts.append(f"<label>{_e(label)} <select data-filter-for=\"{table_id}\" "
                     f"data-attr=\"{attribute}\" id=\"{table_id}-filter-{attribute}\">"
                     f"<option value=\"\">all</option>{options}</select></label>")
    return (f"<div class=\"filters\" id=\"{table_id}-filters\" hidden>{''.join(parts)}"
            f"<span id=\"{table_id}-shown\" class=\"note\"></span></div>")


def _pager(table_id):
    return (f"<div class=\"pager\" id=\"{table_id}-pager\" hidden><button class=\"prev\">"
            f"previous page</button><button class=\"next\">next page</button></div>")


# ---- a session or a recording ----------------------------------------------------------

def check_verdict(check):
    """A summary check's verdict: passed, failed, reported (failed, not enforced) or not
    judged."""
    if not check.get("judged"):
        return "not judged"
    if check.get("passed"):
        return "passed"
    return "failed" if check.get("enforced") else "reported"


def _limit_words(check):
    value, limit, unit = check.get("value"), check.get("limit"), check.get("unit") or ""
    if value is None or limit is None:
        return ""
    return f"{_number(value)} {unit} against the limit {_number(limit)} {unit}".replace("  ", " ")


def _expect_sensor(line, sensors):
    """The sensor a failed expect names ("where: expect gaps accel == 0 (...)"), if shown."""
    words = line.split(": expect ", 1)[-1].split()
    for word in words[1:3]:
        name = word.split(".")[0]
        if name in sensors:
            return name
    return None


def _session_verdict(record):
    if "failures" not in record:  # the session never ended: nothing may read as passed
        return ("<p id=\"verdict\" class=\"verdict failed\" data-verdict=\"failed\">NO "
                "SUMMARY: the session did not end, so nothing was judged</p>")
    failed = record.get("failures", 0) != 0
    counts = [("expectsPassed", "expects passed"), ("expectsFailed", "expects failed"),
              ("checksPassed", "checks passed"), ("checksFailed", "checks failed"),
              ("checksReported", "reported"), ("checksNotJudged", "not judged"),
              ("failures", "failures")]
    words = "FAILED" if failed else "PASSED"
    how = (f"{record.get('failures', 0)} failure(s)" if failed
           else "every line, expect and enforced check held")
    not_judged = record.get("checksNotJudged", 0)
    spans = "".join(f"<span>{_e(label)}: <b data-count=\"{key}\">{_e(record.get(key, 0))}</b>"
                    f"</span>" for key, label in counts)
    return (f"<p id=\"verdict\" class=\"verdict {'failed' if failed else 'passed'}\" "
            f"data-verdict=\"{'failed' if failed else 'passed'}\">{words}: {_e(how)}; "
            f"{not_judged} check(s) not judged</p>\n<p class=\"counts\">{spans}</p>")


def _failure_list(source, record, sensors):
    items = []
    for number, check in enumerate(record.get("checks") or []):
        if check_verdict(check) != "failed":
            continue
        segment = check.get("segment")
        where = f" (segment {segment})" if segment is not None else ""
        limit = _limit_words(check)
        limit = f" {_e(limit)}:" if limit else ""
        sensor = check.get("sensor")
        items.append(f"<li class=\"failed-check\"><a href=\"#check-{number}\" "
                     f"data-sensor=\"{_e(sensor)}\">check FAILED {_e(sensor)} "
                     f"<b>{_e(check.get('check'))}</b>{_e(where)}</a>:{limit} "
                     f"{_e(check.get('detail', ''))}</li>")
    for line in source.failed_expects():
        sensor = _expect_sensor(line, sensors)
        text = f"expect FAILED at {_e(line)}"
        if sensor:
            text = f"<a href=\"#{anchor('sensor', sensor)}\" data-sensor=\"{_e(sensor)}\">{text}</a>"
        items.append(f"<li class=\"failed-expect\">{text}</li>")
    for row in _summary_rows(source):
        listed = {f"{c.get('check')}: {c.get('detail')}" for c in record.get("checks") or []
                  if c.get("sensor") == row.get("name")}
        for problem in row.get("problems") or []:
            if problem not in listed:
                items.append(f"<li class=\"problem\"><a href=\"#"
                             f"{anchor('sensor', row.get('name'))}\">{_e(row.get('name'))}</a>: "
                             f"{_e(problem)}</li>")
    for problem in record.get("runtimeProblems") or []:
        items.append(f"<li class=\"problem\">runtime: {_e(problem)}</li>")
    if not items:
        return ""
    return (f"<h2>What failed</h2>\n<ul class=\"failures\" id=\"failures\">{''.join(items)}"
            f"</ul>")


def _summary_table(source, panels):
    rows = _summary_rows(source)
    if not rows:
        return "<h2>Summary</h2><p class=\"note\">no summary</p>"
    cells = []
    for row in rows:
        cells.append([])
        for _, field in SUMMARY_COLUMNS:
            value = field(row) if callable(field) else row.get(field)
            cells[-1].append(None if value is None else _table_cell(value))
    shown = [k for k in range(len(SUMMARY_COLUMNS)) if any(c[k] is not None for c in cells)]
    head = "".join(f"<th data-sort=\"{'t' if k == 0 else 'n'}\">"
                   f"{_e(SUMMARY_COLUMNS[k][0])}</th>" for k in shown)
    body = []
    for row, values in zip(rows, cells):
        tds = []
        for k in shown:
            heading, value = SUMMARY_COLUMNS[k][0], values[k] if values[k] is not None else ""
            if k == 0 and row.get("name") in panels:
                tds.append(f"<td><a href=\"#{anchor('sensor', value)}\">{_e(value)}</a></td>")
                continue
            alarm = " alarm" if heading in ("gaps", "overlaps", "dropped", "malformed",
                                            "problems") and value not in ("0", "", "—") else ""
            tds.append(f"<td class=\"n{alarm}\">{_e(value)}</td>")
        body.append(f"<tr data-sensor=\"{_e(row.get('name'))}\">{''.join(tds)}</tr>")
    return (f"<h2>Summary</h2>\n<table class=\"rows summary\" id=\"summary\"><thead><tr>{head}"
            f"</tr></thead><tbody>{''.join(body)}</tbody></table>")


def _checks_table(table_id, numbered_checks, with_sensor=False):
    """A table of summary checks, each row with its id check-N (N its place in the record)."""
    head = (("<th data-sort=\"t\">sensor</th>" if with_sensor else "") +
            "<th data-sort=\"t\">check</th><th data-sort=\"n\">segment</th>"
            "<th data-sort=\"n\">verdict</th><th data-sort=\"n\">value</th>"
            "<th data-sort=\"n\">limit</th><th>unit</th><th>detail</th>")
    body = []
    for number, check in numbered_checks:
        verdict = check_verdict(check)
        segment = check.get("segment")
        body.append(
            f"<tr id=\"check-{number}\" class=\"{_verdict_class(verdict)}\" "
            f"data-sensor=\"{_e(check.get('sensor'))}\" data-check=\"{_e(check.get('check'))}\" "
            f"data-verdict=\"{_e(_verdict_class(verdict))}\">" +
            (f"<td>{_e(check.get('sensor'))}</td>" if with_sensor else "") +
            f"<td>{_e(check.get('check'))}</td><td class=\"n\">"
            f"{'' if segment is None else _e(segment)}</td>{_verdict_cell(verdict)}"
            f"<td class=\"n\">{_e(_number(check.get('value')))}</td>"
            f"<td class=\"n\">{_e(_number(check.get('limit')))}</td>"
            f"<td>{_e(check.get('unit') or '')}</td><td>{_e(check.get('detail', ''))}</td></tr>")
    return (f"<table class=\"rows checks\" id=\"{table_id}\"><thead><tr>{head}</tr></thead>"
            f"<tbody>{''.join(body)}</tbody></table>")


def _panel(source, sensor, checks, plots, salt):
    from . import figures

    parts = [f"<section class=\"panel\" id=\"{anchor('sensor', sensor)}\" "
             f"data-sensor=\"{_e(sensor)}\"><h2>{_e(sensor)}</h2>"]
    row = source.summary_row(sensor)
    for problem in row.get("problems") or []:
        parts.append(f"<p class=\"note\">{_e(problem)}</p>")
    if checks:
        parts.append("<h3>Checks</h3>" + _checks_table(anchor("checks", f"{salt}-{sensor}"),
                                                       checks))
    if plots and sensor in source.stream_names():
        figure = figures.sensor_figure(source, sensor)
        parts.append(f"<div class=\"plot\">{_svg(figure, f'{salt}-{sensor}')}</div>")
    parts.append("</section>")
    return "".join(parts)


def _panel_sensors(source, record):
    """The sensors that get a panel: those that delivered, then those with checks."""
    names = list(source.stream_names())
    for check in record.get("checks") or []:
        if check.get("sensor") and check["sensor"] not in names:
            names.append(check["sensor"])
    for row in _summary_rows(source):
        if row.get("name") not in names:
            names.append(row.get("name"))
    return names


def session_sections(source, plots=True, salt="s", check_prefix=""):
    """The body of a session's page: verdict, what failed, summary, clocks, panels."""
    record = source.summary_record()
    sensors = _panel_sensors(source, record)
    numbered = list(enumerate(record.get("checks") or []))
    bar = _filter_bar("*", [("sensor", "sensor", sensors)]).replace(
        "id=\"*-filters\"", "id=\"page-filters\"").replace(
        "id=\"*-filter-sensor\"", "id=\"page-filter-sensor\"").replace(
        "<span id=\"*-shown\" class=\"note\"></span>", "")
    parts = [_session_verdict(record), _failure_list(source, record, set(sensors)), bar,
             _summary_table(source, set(sensors))]
    for line in _clock_lines(source):
        parts.append(f"<p class=\"clock\" id=\"clock\">{_e(line)}</p>")
    unowned = [(n, c) for n, c in numbered if not c.get("sensor")]
    if unowned:
        parts.append("<h2>Session checks</h2>" + _checks_table("session-checks", unowned))
    parts.append("<h2>Sensors</h2>")
    for sensor in sensors:
        own = [(n, c) for n, c in numbered if c.get("sensor") == sensor]
        parts.append(_panel(source, sensor, own, plots, salt))
    text = "\n".join(p for p in parts if p)
    if check_prefix:  # ids unique on a page of several sessions
        text = text.replace("id=\"check-", f"id=\"{check_prefix}check-").replace(
            "href=\"#check-", f"href=\"#{check_prefix}check-")
    return text


def session_page(source, title=None):
    source = source_of(source)
    title = title or source.title
    return _page(f"ORVELT: {title}", f"<h1>ORVELT session: {_e(title)}</h1>\n" +
                 session_sections(source))


def write_session_page(source, path, title=None):
    """Writes the page of a session, a recording or the tool's JSON lines read back."""
    _write(path, session_page(source, title))


# ---- a battery -------------------------------------------------------------------------

class BatteryCell:
    """A cell of a battery: its record (orvelt-sim suite --json), its session text and, when
    the input holds them, its session's JSON lines (a JsonRecording)."""

    def __init__(self, record, text="", lines=None):
        self.record = record
        self.text = text
        self.source = JsonRecording(lines, title=record.get("key", "cell")) if lines else None

    @property
    def verdict(self):
        if self.record.get("error"):
            return "error"
        return "passed" if self.record.get("passed") else "failed"

    @property
    def failed_checks(self):
        return [c for c in self.record.get("checks") or [] if not c.get("passed")]


def read_battery(lines):
    """The cells of orvelt-sim suite's JSON lines, and the totals record. A cellStart record
    (key, session) before a cell's record opens the lines of its session, which its cell
    record closes (orvelt-sim suite --html writes them)."""
    cells, totals, pending, text = [], None, None, ""
    for line in lines:
        line = line.strip()
        if not line:
            continue
        try:
            record = json.loads(line)
        except ValueError:
            if pending is not None:
                pending.append(line)
            continue
        kind = record.get("kind") if isinstance(record, dict) else None
        if kind == "cellStart":
            pending, text = [], str(record.get("session", ""))
        elif kind == "cell":
            cells.append(BatteryCell(record, text, pending))
            pending, text = None, ""
        elif kind == "totals":
            totals = record
        elif pending is not None:
            pending.append(line)
    return cells, totals


def is_battery(path):
    """Whether a JSON lines file is a battery's: its first record a cell or a cellStart."""
    try:
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                if line.strip():
                    return json.loads(line).get("kind") in ("cell", "cellStart")
    except (OSError, ValueError, AttributeError):
        return False
    return False


def _check_name(name):
    """A check's name without its sensor or segment (gyro.jitter[2]: jitter), as filtered."""
    return str(name).split("[")[0].split(".")[-1]


def _check_figures(check):
    limit = _limit_words(check)
    return f"{check.get('check')}: {check.get('detail', '')}" + (f" [{limit}]" if limit else "")


def _cells_table(table_id, rows, columns, filters):
    """The table of a battery's or a sweep's cells. rows: (attributes, cells as html). Past
    PAGE_PAST rows, the table holds the first PAGE_ROWS and each further page is a closed
    section of its own (the script gathers them into the table, a page at a time)."""
    head = "".join(f"<th data-sort=\"{sort}\">{_e(name)}</th>" if sort else f"<th>{_e(name)}</th>"
                   for name, sort in columns)
    lines = [f"<tr{''.join(f' data-{k}={chr(34)}{_e(v)}{chr(34)}' for k, v in attrs)}>"
             f"{cells}</tr>" for attrs, cells in rows]
    size = PAGE_ROWS if len(lines) > PAGE_PAST else len(lines)
    pages = "".join(
        f"<details class=\"page\" data-page-for=\"{table_id}\"><summary>rows {start + 1} to "
        f"{min(start + size, len(lines))} of {len(lines)}</summary><table class=\"cells\">"
        f"<thead><tr>{head}</tr></thead><tbody>{''.join(lines[start:start + size])}</tbody>"
        f"</table></details>" for start in range(size, len(lines), size))
    return (_filter_bar(table_id, filters) +
            f"<table class=\"rows cells\" id=\"{table_id}\" data-page-past=\"{PAGE_PAST}\" "
            f"data-page-rows=\"{PAGE_ROWS}\"><thead><tr>{head}</tr></thead><tbody>"
            f"{''.join(lines[:size])}</tbody></table>" + pages + _pager(table_id))


def _totals_verdict(counts, what):
    total = sum(counts.values())
    failed = counts.get("failed", 0) + counts.get("error", 0)
    words = ", ".join(f"<b data-count=\"{k}\">{counts.get(k, 0)}</b> {k}"
                      for k in ("passed", "failed", "error"))
    return (f"<p id=\"verdict\" class=\"verdict {'failed' if failed else 'passed'}\" "
            f"data-verdict=\"{'failed' if failed else 'passed'}\">"
            f"{'FAILED' if failed else 'PASSED'}: <b data-count=\"cells\">{total}</b> {what}: "
            f"{words}</p>")


def _failed_first(items, verdict):
    return sorted(items, key=lambda item: VERDICT_ORDER[verdict(item)])


def battery_page(cells, title="battery", plots=True):
    cells = _failed_first(cells, lambda c: c.verdict)
    counts = {}
    for cell in cells:
        counts[cell.verdict] = counts.get(cell.verdict, 0) + 1
    rows, details = [], []
    for number, cell in enumerate(cells):
        record = cell.record
        key = record.get("key", "")
        failed = cell.failed_checks
        shown = "<br>".join(_e(_check_figures(c)) for c in failed)
        if record.get("error"):
            shown = _e(record["error"]) + ("<br>" + shown if shown else "")
        if record.get("known"):  # a baseline's known failure
            shown = f"<i>known: {_e(record['known'])}</i><br>" + shown
        rows.append(([("sensor", record.get("sensor", "")),
                      ("kind", record.get("cell", "")), ("verdict", cell.verdict),
                      ("check", " ".join(_check_name(c.get("check", "")) for c in failed))],
                     f"<td><a href=\"#{anchor('cell', key)}\">{_e(key)}</a></td>"
                     f"<td>{_e(record.get('sensor', ''))}</td><td>{_e(record.get('cell', ''))}"
                     f"</td>{_verdict_cell(cell.verdict)}<td>{shown}</td>"
                     f"<td class=\"n\">{record.get('virtual_ns', 0) / 1e9:.3f}</td>"))
        details.append(_cell_details(cell, number, plots))
    sensors = sorted({c.record.get("sensor", "") for c in cells})
    kinds = sorted({c.record.get("cell", "") for c in cells})
    checks = sorted({_check_name(k.get("check", "")) for c in cells
                     for k in c.record.get("checks") or []})
    table = _cells_table("cells", rows, [("key", "t"), ("sensor", "t"), ("kind", "t"),
                                         ("verdict", "n"), ("failed checks", None),
                                         ("virtual s", "n")],
                         [("sensor", "sensor", sensors), ("kind", "kind", kinds),
                          ("check", "failed check", checks),
                          ("verdict", "verdict", [v for v in VERDICT_ORDER if v in counts])])
    body = (f"<h1>ORVELT battery: {_e(title)}</h1>\n{_totals_verdict(counts, 'cells')}\n"
            f"<h2>Cells</h2>{table}\n<h2>Each cell</h2>\n{''.join(details)}")
    return _page(f"ORVELT: {title}", body)


def _cell_details(cell, number, plots):
    record = cell.record
    key = record.get("key", "")
    parts = [f"<details class=\"cell\" id=\"{anchor('cell', key)}\" "
             f"data-verdict=\"{cell.verdict}\"><summary>{_e(key)}: "
             f"<span class=\"{cell.verdict}\">{cell.verdict}</span></summary>"]
    if record.get("error"):
        parts.append(f"<p class=\"failed\">{_e(record['error'])}</p>")
    checks = record.get("checks") or []
    if checks:
        rows = "".join(f"<tr><td>{_e(c.get('check'))}</td>"
                       f"{_verdict_cell('passed' if c.get('passed') else 'failed')}"
                       f"<td class=\"n\">{_e(_number(c.get('value')))}</td>"
                       f"<td class=\"n\">{_e(_number(c.get('limit')))}</td>"
                       f"<td>{_e(c.get('unit') or '')}</td><td>{_e(c.get('detail', ''))}</td></tr>"
                       for c in checks)
        parts.append("<table><thead><tr><th>check</th><th>verdict</th><th>value</th>"
                     f"<th>limit</th><th>unit</th><th>detail</th></tr></thead><tbody>{rows}"
                     "</tbody></table>")
    if cell.text:
        parts.append(f"<h3>Session</h3><pre>{_e(cell.text)}</pre>")
    if cell.source is not None:
        parts.append(session_sections(cell.source, plots=plots and cell.verdict != "passed",
                                      salt=f"c{number}", check_prefix=f"c{number}-")
                     .replace("<h2>", "<h3>").replace("</h2>", "</h3>")
                     .replace("id=\"verdict\"", f"id=\"c{number}-verdict\"")
                     .replace("id=\"summary\"", f"id=\"c{number}-summary\"")
                     .replace("id=\"failures\"", f"id=\"c{number}-failures\"")
                     .replace("id=\"clock\"", f"id=\"c{number}-clock\"")
                     .replace("id=\"session-checks\"", f"id=\"c{number}-session-checks\"")
                     .replace("id=\"sensor-", f"id=\"c{number}-sensor-")
                     .replace("href=\"#sensor-", f"href=\"#c{number}-sensor-"))
    parts.append("</details>")
    return "".join(parts)


def write_battery_page(lines, path, title="battery", plots=True):
    """Writes a battery's page from orvelt-sim suite's JSON lines (an iterable of lines)."""
    cells, _ = read_battery(lines)
    _write(path, battery_page(cells, title, plots))


# ---- a sweep ---------------------------------------------------------------------------

#: results.csv's columns after the key and the axes.
SWEEP_TAIL = "status"


def read_sweep(results_csv):
    """A sweep's axes and rows (dicts under results.csv's own column names)."""
    with open(results_csv, newline="", encoding="utf-8") as file:
        reader = csv.reader(file)
        header = next(reader, None)
        if not header or header[0] != "key" or SWEEP_TAIL not in header:
            raise ValueError(f"{results_csv}: not a sweep's results.csv (its first row names "
                             f"key, the axes, then status)")
        axes = header[1:header.index(SWEEP_TAIL)]
        rows = [dict(zip(header, row)) for row in reader if row]
    return axes, rows


def _pass_rate_table(axis, rows):
    by = {}
    for row in rows:
        counts = by.setdefault(row.get(axis, ""), {"passed": 0, "failed": 0, "error": 0})
        counts[row.get("status", "error")] = counts.get(row.get("status", "error"), 0) + 1
    lines = []
    for value, counts in sorted(by.items(), key=lambda item: _natural(item[0])):
        total = sum(counts.values())
        rate = counts["passed"] / total if total else 0.0
        # Red at 0, yellow at a half, green at all passed.
        colour = f"hsl({120 * rate:.0f},70%,{78 + 10 * rate:.0f}%)"
        lines.append(f"<tr data-value=\"{_e(value)}\"><td>{_e(value)}</td>"
                     f"<td class=\"n\">{total}</td><td class=\"n\">{counts['passed']}</td>"
                     f"<td class=\"n\">{counts['failed']}</td><td class=\"n\">{counts['error']}"
                     f"</td><td class=\"n rate\" style=\"background:{colour}\" "
                     f"data-key=\"{rate:.6f}\">{100 * rate:.1f}%</td></tr>")
    return (f"<table class=\"rate\" id=\"{anchor('axis', axis)}\"><caption>by "
            f"<b>{_e(axis)}</b></caption><thead><tr><th>{_e(axis)}</th><th>cells</th>"
            f"<th>passed</th><th>failed</th><th>errored</th><th>pass rate</th></tr></thead>"
            f"<tbody>{''.join(lines)}</tbody></table>")


def _sensors_of(row):
    """The sensors a sweep cell's checks name (sensor.check[segment])."""
    try:
        checks = json.loads(row.get("checks") or "[]")
    except ValueError:
        checks = []
    found = {str(c.get("check", "")).split(".")[0] for c in checks if "." in str(c.get("check"))}
    if not found and row.get("sensor"):
        found = {row["sensor"]}
    return sorted(found)


def sweep_page(axes, rows, title="sweep", failed_dir="failed"):
    rows = _failed_first(rows, lambda r: r.get("status") if r.get("status") in VERDICT_ORDER
                         else "error")
    counts = {}
    for row in rows:
        counts[row.get("status")] = counts.get(row.get("status"), 0) + 1
    table_rows = []
    sensors, checks = set(), set()
    for row in rows:
        status = row.get("status") if row.get("status") in VERDICT_ORDER else "error"
        key = row.get("key", "")
        failed = [c for c in (row.get("failed_checks") or "").split() if c]
        try:
            figures = {c.get("check"): c for c in json.loads(row.get("checks") or "[]")}
        except ValueError:
            figures = {}
        shown = "<br>".join(_e(_check_figures(figures.get(c, {"check": c}))) for c in failed)
        if row.get("error"):
            shown = _e(row["error"]) + ("<br>" + shown if shown else "")
        link = (f"<a href=\"{_e(failed_dir)}/{_e(key)}.session\">{_e(key)}</a>"
                if status != "passed" else _e(key))
        cell_sensors = _sensors_of(row)
        sensors.update(cell_sensors)
        checks.update(_check_name(c) for c in failed)
        attrs = [("sensor", " ".join(cell_sensors)), ("verdict", status),
                 ("check", " ".join(_check_name(c) for c in failed))]
        attrs += [(f"axis-{k}", row.get(a, "")) for k, a in enumerate(axes)]
        table_rows.append((attrs, f"<td>{link}</td>" +
                           "".join(f"<td>{_e(row.get(a, ''))}</td>" for a in axes) +
                           f"{_verdict_cell(status)}<td>{shown}</td>"
                           f"<td class=\"n\">{_e(row.get('virtual_s', ''))}</td>"
                           f"<td class=\"n\">{_e(row.get('wall_s', ''))}</td>"))
    axis_filters = [(f"axis-{k}", a, sorted({r.get(a, "") for r in rows}, key=_natural))
                    for k, a in enumerate(axes) if a != "sensor"]
    table = _cells_table("cells", table_rows,
                         [("key", "t")] + [(a, "t") for a in axes] +
                         [("verdict", "n"), ("failed checks", None), ("virtual s", "n"),
                          ("wall s", "n")],
                         [("sensor", "sensor", sorted(sensors)),
                          ("check", "failed check", sorted(checks)),
                          ("verdict", "verdict", [v for v in VERDICT_ORDER if v in counts])]
                         + axis_filters)
    rates = "".join(_pass_rate_table(axis, rows) for axis in axes)
    body = (f"<h1>ORVELT sweep: {_e(title)}</h1>\n{_totals_verdict(counts, 'cells')}\n"
            f"<h2>Pass rate by axis</h2><div class=\"rates\">{rates}</div>\n"
            f"<h2>Cells</h2><p class=\"note\">a failed cell's key opens its session in "
            f"{_e(failed_dir)}/</p>{table}")
    return _page(f"ORVELT: {title}", body)


def _natural(value):
    """Values that start with a number (50, 2.5%, 100ms) in its order, then words."""
    number = re.match(r"-?\d+(\.\d+)?", value)
    return (0, float(number[0]), value) if number else (1, 0.0, value)


def write_sweep_page(out_dir, path=None):
    """Writes DIR/report.html (or path) from DIR/results.csv; failed cells link to
    DIR/failed/KEY.session."""
    results = os.path.join(str(out_dir), "results.csv")
    path = path or os.path.join(str(out_dir), "report.html")
    axes, rows = read_sweep(results)
    failed = os.path.relpath(os.path.join(str(out_dir), "failed"),
                             os.path.dirname(os.path.abspath(path)))
    _write(path, sweep_page(axes, rows, title=str(out_dir), failed_dir=failed))
    return path


# ---- from a file -----------------------------------------------------------------------

def write_html(path, output, load, title=None):
    """The page of whatever path holds: a sweep's results.csv, a battery's JSON lines, or a
    session (load(path) gives its source)."""
    path = str(path)
    if os.path.exists(output) and os.path.samefile(path, output):
        raise ValueError(f"{output} is the input: a page never replaces what it is made from")
    if path.endswith(".csv"):
        axes, rows = read_sweep(path)
        failed = os.path.relpath(os.path.join(os.path.dirname(os.path.abspath(path)), "failed"),
                                 os.path.dirname(os.path.abspath(output)))
        _write(output, sweep_page(axes, rows, title or os.path.dirname(path) or path, failed))
        return
    if is_battery(path):
        with open(path, encoding="utf-8") as lines:
            write_battery_page(lines, output, title or path)
        return
    source = load(path)
    try:
        write_session_page(source, output, title)
    finally:
        if hasattr(source, "close"):
            source.close()
