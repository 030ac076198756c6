#!/usr/bin/env bash
# How fast orvelt-sim runs a session: virtual seconds per wall second and peak memory, for the
# quiet (--quiet), text (a line per batch), JSON (--json) and CSV (--quiet --csv DIR) outputs.
#
# Usage: bash bench/session_throughput.sh <build-dir> [session] [runs]
#   <build-dir>  a host build with orvelt-sim (Release for figures worth comparing); built here.
#   [session]    default examples/all-sensors-hour.session: every forwarded sensor at its
#                fastest rate, one reading per event, for one virtual hour.
#   [runs]       runs per workload (default 3); the fastest counts, as others' load only slows.
# One line per workload:
#   session quiet 3600 s virtual in 3.35 s: 1075x real time, peak 5312 KB
# A figure measures this machine; compare figures taken on the same one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/session_throughput.sh <build-dir> [session] [runs]}
session=${2:-$root/examples/all-sensors-hour.session}
runs=${3:-3}
cmake --build "$build" --target orvelt-sim orvelt >/dev/null
tool=$build/orvelt-sim
[ -x "$tool" ] || { echo "no orvelt-sim in $build" >&2; exit 2; }

# The virtual time the session runs: the sum of its run lines.
virtual=$(awk 'BEGIN { unit["h"] = 3600; unit["m"] = 60; unit["s"] = 1; unit["ms"] = 1e-3
    unit["us"] = 1e-6; unit["ns"] = 1e-9 }
  $1 == "run" { u = $2; sub(/^[0-9.]+/, "", u); t += ($2 + 0) * unit[u] }
  END { printf "%g", t }' "$session")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A options=([quiet]=--quiet [text]="" [json]=--json [csv]="--quiet --csv $scratch/csv")
for workload in quiet text json csv; do
  best=
  peak=
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/csv"
    mkdir -p "$scratch/csv"
    # shellcheck disable=SC2086  # the options are words
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$tool" ${options[$workload]} "$session" \
      >/dev/null 2>&1 || true
    read -r wall kb <"$scratch/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
    fi
    if [ -z "$peak" ] || [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  awk -v w="$workload" -v v="$virtual" -v t="$best" -v kb="$peak" 'BEGIN {
    printf "session %-5s %s s virtual in %.2f s: %.0fx real time, peak %d KB\n", w, v, t,
      (t > 0 ? v / t : 0), kb }'
done
