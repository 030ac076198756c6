#!/usr/bin/env bash
# Whether a long session's memory stays flat: the peak resident memory of the all-sensors
# session (examples/all-sensors-hour.session: the ten forwarded sensors at their fastest rates,
# one reading an event, 6.57 M readings a virtual hour) run for one virtual hour and for
# [hours], by orvelt-sim --quiet and by a Python session with keep_samples=False, each in a
# process of its own; and what a Python session with keep_samples=True holds a kept sample:
# its growth in resident memory over a second hour, divided by the samples of that hour.
#
# Usage: bash bench/session_memory.sh <build-dir> [hours]
#   <build-dir>  a host build with orvelt-sim and the Python module; built here.
#   [hours]      the long run, in virtual hours (default 10).
# Lines:
#   memory tool   1 h: peak 5312 KB; 10 h: peak 5400 KB (+1.7%)
#   memory python 1 h: peak 61000 KB; 10 h: peak 61200 KB (+0.3%)
#   memory python keep_samples=True: 24.1 bytes a kept sample (6570000 samples in the 2nd hour)
# A figure missing is "-". Pinned to one CPU (ORVELT_BENCH_CPU), as bench/reading_cost.sh is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/session_memory.sh <build-dir> [hours]}
hours=${2:-10}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake --build "$build" --target orvelt-sim orvelt orvelt_python >/dev/null
tool=$build/orvelt-sim
[ -x "$tool" ] || { echo "no orvelt-sim in $build" >&2; exit 2; }
python=/usr/bin/python3
cpu=${ORVELT_BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=(taskset -c "$cpu")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The session's configuration, then one run of the given length and nothing else.
setup=$(sed -n '/^configure /p; /^expect rc/p' "$root/examples/all-sensors-hour.session")
for h in 1 "$hours"; do
  printf '%s\nrun %sh\n' "$setup" "$h" >"$scratch/$h.session"
done

growth() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && a > 0) printf "%+.1f%%", (b - a) * 100 / a
    else print "-" }'
}

# The tool's peak in KB for a session file.
tool_peak() {
  "${pin[@]}" /usr/bin/time -f '%M' -o "$scratch/time" "$tool" --quiet "$1" >/dev/null 2>&1 &&
    cat "$scratch/time" || echo -
}
one=$(tool_peak "$scratch/1.session")
long=$(tool_peak "$scratch/$hours.session")
echo "memory tool   1 h: peak $one KB; $hours h: peak $long KB ($(growth "$one" "$long"))"

[ -d "$build/python/orvelt" ] && PYTHONPATH=$build/python "$python" -c 'import orvelt' 2>/dev/null ||
  { echo "memory python: not measured (no Python module in $build)"; exit 0; }

# A Python session's peak in KB (the process's, ru_maxrss) for a session file.
cat >"$scratch/peak.py" <<'EOF'
import resource, sys
import orvelt
with orvelt.Session(keep_samples=False) as s:
    ok = s.run_script(open(sys.argv[1], encoding="utf-8").read())
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss if ok else "-")
EOF
python_peak() {
  PYTHONPATH=$build/python "${pin[@]}" "$python" "$scratch/peak.py" "$1" 2>/dev/null || echo -
}
one=$(python_peak "$scratch/1.session")
long=$(python_peak "$scratch/$hours.session")
echo "memory python 1 h: peak $one KB; $hours h: peak $long KB ($(growth "$one" "$long"))"

# keep_samples=True: resident memory and samples kept after one hour and after two.
cat >"$scratch/kept.py" <<'EOF'
import sys
import orvelt
def rss():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
with orvelt.Session(keep_samples=True) as s:
    s.run_script(sys.argv[1])
    points = []
    for _ in range(2):
        s.run("1h")
        points.append((rss(), sum(row["received"] for row in s.summary().record["sensors"])))
(r1, n1), (r2, n2) = points
print(f"{(r2 - r1) / max(n2 - n1, 1):.1f} {n2 - n1}")
EOF
read -r per_sample samples < <(PYTHONPATH=$build/python "${pin[@]}" "$python" "$scratch/kept.py" \
  "$setup" 2>/dev/null || echo "- -")
echo "memory python keep_samples=True: $per_sample bytes a kept sample ($samples samples in the 2nd hour)"
