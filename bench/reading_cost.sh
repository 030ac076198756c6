#!/usr/bin/env bash
# What a reading costs all in (the simulated runtime, the nanoapp, the host side and the C
# library) on one workload: the accelerometer at 400 Hz, every reading forwarded, delivered one
# reading an event and 100 an event (latency 250 ms). For orvelt-sim --quiet and for the Python
# session (keep_samples=False), each workload gives
#   - readings per wall second: the fastest of [runs] runs of [readings] readings;
#   - instructions per reading under callgrind: the difference between a run of 2n and one of n
#     readings, divided by n, so that start-up and the session's fixed work cancel;
#   - peak memory of the timed run, and of a run of a hundredth of its readings: flat when the
#     long run holds no more than the short one, give or take.
#
# Usage: bash bench/reading_cost.sh <build-dir> [readings] [runs]
#   <build-dir>  a host build (Release for figures worth comparing); orvelt-sim, orvelt and the
#                Python module are built here.
#   [readings]   per timed run (default 10000000); [runs] timed runs per workload (default 3).
# One line per front end and workload:
#   workload tool   100/event: 1e+07 readings in 0.35 s: 2.86e+07 readings/s; 617 instructions a
#     reading (61700 an event); peak 5408 KB (5380 KB for 1/100 of the readings)
# (on one line).
# Without valgrind the instruction figures are "-". A figure measures this machine; compare
# figures taken on the same one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/reading_cost.sh <build-dir> [readings] [runs]}
readings=${2:-10000000}
runs=${3:-3}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake --build "$build" --target orvelt-sim orvelt orvelt_python >/dev/null
tool=$build/orvelt-sim
[ -x "$tool" ] || { echo "no orvelt-sim in $build" >&2; exit 2; }
python=/usr/bin/python3
have_python=0
[ -d "$build/python/orvelt" ] && PYTHONPATH=$build/python "$python" -c 'import orvelt' 2>/dev/null &&
  have_python=1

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

# run FRONT_END SESSION: runs it once; "wall KB" on stdout. The tool's wall time is the
# process's, the Python session's that of run_script (the interpreter's start-up left out).
run() {
  local out
  if [ "$1" = tool ]; then
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$tool" --quiet "$2" >"$scratch/out" 2>&1 ||
      { cat "$scratch/out" >&2; return 1; }
    cat "$scratch/time"
  else
    out=$(PYTHONPATH=$build/python /usr/bin/time -f '%M' -o "$scratch/time" "$python" \
      "$scratch/run.py" "$2" 2>&1) || { echo "$out" >&2; return 1; }
    echo "$out $(cat "$scratch/time")"
  fi
}

# instructions FRONT_END SESSION: callgrind's total for one run.
instructions() {
  local -a command=("$tool" --quiet "$2")
  [ "$1" = tool ] || command=("$python" "$scratch/run.py" "$2")
  PYTHONPATH=$build/python valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "${command[@]}" 2>&1 >/dev/null | sed -n 's/^==[0-9]*== Collected : *//p'
}

front_ends=(tool)
[ "$have_python" -eq 0 ] || front_ends+=(python)
for per_event in 1 100; do
  timed=$scratch/timed-$per_event.session
  session "$timed" "$per_event" "$readings"
  # Under callgrind, 40 000 events' worth at one an event and 4 000 at 100.
  counted=$((per_event == 1 ? 40000 : 400000))
  session "$scratch/n-$per_event.session" "$per_event" "$counted"
  session "$scratch/2n-$per_event.session" "$per_event" $((2 * counted))
  for front in "${front_ends[@]}"; do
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
      one=$(instructions "$front" "$scratch/n-$per_event.session")
      two=$(instructions "$front" "$scratch/2n-$per_event.session")
      per_reading=$(awk -v a="$one" -v b="$two" -v n="$counted" 'BEGIN {
        printf "%.0f", (b - a) / n }')
    fi
    # The peak of a run a hundredth as long, to show whether memory grows with the run.
    short=$scratch/short-$per_event.session
    session "$short" "$per_event" $((readings / 100 > 400 ? readings / 100 : 400))
    read -r _ short_kb < <(run "$front" "$short")
    total=$(($readings / 400 * 400))
    awk -v f="$front" -v e="$per_event" -v n="$total" -v t="$best" -v i="$per_reading" \
      -v kb="$peak" -v short="$short_kb" 'BEGIN {
      ev = (i == "-") ? "-" : sprintf("%.0f", i * e)
      printf "workload %-6s %3d/event: %g readings in %.2f s: %.3g readings/s; %s instructions a reading (%s an event); peak %d KB (%d KB for 1/100 of the readings)\n",
        f, e, n, t, (t > 0 ? n / t : 0), i, ev, kb, short }'
  done
done
