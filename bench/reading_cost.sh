#!/usr/bin/env bash
# What a reading costs all in (the simulated runtime, the nanoapp, the host side and the C
# library) on one workload: the accelerometer at 400 Hz, every reading forwarded, delivered 1, 10
# and 100 readings an event (latency 0, 25 ms and 250 ms). For each of orvelt-sim's outputs
# (quiet: --quiet; text: a line a batch; json: --json; csv: --quiet --csv DIR) and the Python
# session (keep_samples=False), each workload gives
#   - readings per wall second: the fastest of [runs] runs of [readings] readings;
#   - instructions per reading under callgrind: the difference between a run of 2n and one of n
#     readings, divided by n, so that start-up and the session's fixed work cancel;
#   - peak memory of the timed run, and of a run of a hundredth of its readings (at least
#     400 000, past the bounded stores): flat when the long run holds no more than the short
#     one, give or take.
# Every run is pinned to one CPU (ORVELT_BENCH_CPU, by default the last this shell may use), so
# that a figure is one core's. With ORVELT_BENCH_TOP=N it also lists, for the quiet tool, the N
# functions that cost the most a reading, by the same difference: where the instructions go.
#
# Usage: bash bench/reading_cost.sh <build-dir> [readings] [runs]
#   <build-dir>  a host build (Release for figures worth comparing); orvelt-sim, orvelt and the
#                Python module are built here.
#   [readings]   per timed run (default 10000000); [runs] timed runs per workload (default 3).
# One line per output and workload:
#   workload quiet    1/event: 1e+07 readings in 0.35 s: 2.86e+07 readings/s; 617 instructions a
#     reading (617 an event); peak 5408 KB (5380 KB for 400000 readings)
# (on one line), and with ORVELT_BENCH_TOP lines such as
#   top quiet    1/event:   375.0 a reading  orvelt::host::BatchView::BatchView
# Without valgrind the instruction figures are "-". A figure measures this machine; compare
# figures taken on the same one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/reading_cost.sh <build-dir> [readings] [runs]}
readings=${2:-10000000}
runs=${3:-3}
top=${ORVELT_BENCH_TOP:-0}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake --build "$build" --target orvelt-sim orvelt orvelt_python >/dev/null
tool=$build/orvelt-sim
[ -x "$tool" ] || { echo "no orvelt-sim in $build" >&2; exit 2; }
python=/usr/bin/python3
have_python=0
[ -d "$build/python/orvelt" ] && PYTHONPATH=$build/python "$python" -c 'import orvelt' 2>/dev/null &&
  have_python=1
# The CPU every run is pinned to.
cpu=${ORVELT_BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=(taskset -c "$cpu")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# session FILE PER_EVENT READINGS: the workload as a session, which checks that every reading
# arrived (400 Hz: 2.5 ms a reading).
session() {
  local latency=
  [ "$2" -eq 1 ] || latency=$(($2 * 5 / 2))ms
  {
    echo "configure accel 400 $latency"
    echo "expect rc 0"
    echo "run $(($3 / 400))s"
    echo "expect samples accel == $(($3 / 400 * 400))"
  } >"$1"
}

# The Python front end: the session's text run by orvelt.Session; prints its wall time.
cat >"$scratch/run.py" <<'EOF'
import sys
import time

import orvelt

text = open(sys.argv[1], encoding="utf-8").read()
session = orvelt.Session(keep_samples=False)
start = time.perf_counter()
ok = session.run_script(text)
print(f"{time.perf_counter() - start:.3f}")
sys.exit(0 if ok else 1)
EOF

# command FRONT_END SESSION: the command line of one run, into the array `cmd`.
command_of() {
  case $1 in
    quiet) cmd=("$tool" --quiet "$2") ;;
    text) cmd=("$tool" "$2") ;;
    json) cmd=("$tool" --json "$2") ;;
    csv)
      rm -rf "$scratch/csv"
      mkdir -p "$scratch/csv"
      cmd=("$tool" --quiet --csv "$scratch/csv" "$2")
      ;;
    python) cmd=("$python" "$scratch/run.py" "$2") ;;
  esac
}

# run FRONT_END SESSION: runs it once; "wall KB" on stdout. The tool's wall time is the
# process's, the Python session's that of run_script (the interpreter's start-up left out).
run() {
  local -a cmd
  command_of "$1" "$2"
  if [ "$1" != python ]; then
    PYTHONPATH=$build/python "${pin[@]}" /usr/bin/time -f '%e %M' -o "$scratch/time" \
      "${cmd[@]}" >/dev/null 2>"$scratch/err" || { cat "$scratch/err" >&2; return 1; }
    cat "$scratch/time"
  else
    local out
    out=$(PYTHONPATH=$build/python "${pin[@]}" /usr/bin/time -f '%M' -o "$scratch/time" \
      "${cmd[@]}" 2>&1) || { echo "$out" >&2; return 1; }
    echo "$out $(cat "$scratch/time")"
  fi
}

# instructions FRONT_END SESSION OUT: callgrind's total for one run; its profile kept in OUT.
instructions() {
  local -a cmd
  command_of "$1" "$2"
  PYTHONPATH=$build/python "${pin[@]}" valgrind --tool=callgrind --callgrind-out-file="$3" \
    "${cmd[@]}" 2>&1 >/dev/null | sed -n 's/^==[0-9]*== Collected : *//p'
}

# top N PROFILE_N PROFILE_2N READINGS: the N functions whose own instructions grow the most a
# reading between the two profiles.
top_functions() {
  "$python" - "$@" <<'EOF'
import re, subprocess, sys
n, short, long, readings = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
def costs(path):
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", path],
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        # "cost (share)  file:function(arguments) [object]", the file "???" or a path
        m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(?:\?\?\?|[^ :]*[/.][^ :]*):(.*?)(?: \[.*\])?$",
                     line)
        if m and "PROGRAM TOTALS" not in line:
            name = m.group(2).replace("(anonymous namespace)", "{anonymous}")
            name = re.sub(r"\(.*$", "", name).strip()[:110]
            found[name] = found.get(name, 0) + int(m.group(1).replace(",", ""))
    return found
a, b = costs(short), costs(long)
rows = sorted(((b.get(k, 0) - a.get(k, 0)) / readings, k) for k in set(a) | set(b))
for cost, name in reversed(rows[-n:]):
    print(f"{cost:8.1f} a reading  {name}")
EOF
}

fronts=(quiet text json csv)
[ "$have_python" -eq 0 ] || fronts+=(python)
for per_event in 1 10 100; do
  timed=$scratch/timed-$per_event.session
  session "$timed" "$per_event" "$readings"
  # Under callgrind, 300 000 readings against 600 000 (400 000 against 800 000 at 100 an event):
  # past every figure's bounded store (a segment's noise figures take its first 131 072
  # samples), so that what the difference counts is what every further reading costs.
  case $per_event in 100) counted=400000 ;; *) counted=300000 ;; esac
  session "$scratch/n-$per_event.session" "$per_event" "$counted"
  session "$scratch/2n-$per_event.session" "$per_event" $((2 * counted))
  short=$scratch/short-$per_event.session
  short_readings=$((readings / 100 > 400000 ? readings / 100 : 400000))
  session "$short" "$per_event" "$short_readings"
  for front in "${fronts[@]}"; do
    best=
    peak=0
    for _ in $(seq "$runs"); do
      read -r wall kb < <(run "$front" "$timed")
      if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$wall
      fi
      [ "$kb" -le "$peak" ] || peak=$kb
    done
    per_reading=-
    if command -v valgrind >/dev/null; then
      one=$(instructions "$front" "$scratch/n-$per_event.session" "$scratch/cg.n")
      two=$(instructions "$front" "$scratch/2n-$per_event.session" "$scratch/cg.2n")
      per_reading=$(awk -v a="$one" -v b="$two" -v n="$counted" 'BEGIN {
        printf "%.0f", (b - a) / n }')
    fi
    # The peak of a shorter run, to show whether memory grows with the run.
    read -r _ short_kb < <(run "$front" "$short")
    total=$((readings / 400 * 400))
    awk -v f="$front" -v e="$per_event" -v n="$total" -v t="$best" -v i="$per_reading" \
      -v kb="$peak" -v short="$short_kb" -v shortn="$short_readings" 'BEGIN {
      ev = (i == "-") ? "-" : sprintf("%.0f", i * e)
      printf "workload %-6s %3d/event: %g readings in %.2f s: %.3g readings/s; %s instructions a reading (%s an event); peak %d KB (%d KB for %g readings)\n",
        f, e, n, t, (t > 0 ? n / t : 0), i, ev, kb, short, shortn }'
    if [ "$top" -gt 0 ] && [ "$front" = quiet ] && [ "$per_reading" != - ]; then
      top_functions "$top" "$scratch/cg.n" "$scratch/cg.2n" "$counted" |
        awk -v f="$front" -v e="$per_event" '{ printf "top %-6s %3d/event: %s\n", f, e, $0 }'
    fi
  done
done
