#!/usr/bin/env bash
# What a recording costs and gives back: a session run live, run live with --record, and its
# recording judged offline with check; wall time and peak memory of each, and the recording's
# size, per hour of the session's virtual time.
#
# Usage: bash bench/recording_throughput.sh <build-dir> [session] [runs]
#   <build-dir>  a host build with orvelt-sim (Release for figures worth comparing); built here.
#   [session]    default examples/all-sensors-hour.session.
#   [runs]       runs per workload (default 3); the fastest counts, as others' load only slows.
# One line per workload, then the size:
#   live      2.05 s, peak 38180 KB
#   record    3.97 s, peak 38184 KB
#   check     1.70 s, peak 37472 KB
#   recording 116374501 bytes for 3600 s virtual: 111.0 MiB per hour
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/recording_throughput.sh <build-dir> [session] [runs]}
session=${2:-$root/examples/all-sensors-hour.session}
runs=${3:-3}
cmake --build "$build" --target orvelt-sim orvelt >/dev/null
tool=$build/orvelt-sim
virtual=$(awk 'BEGIN { unit["h"] = 3600; unit["m"] = 60; unit["s"] = 1; unit["ms"] = 1e-3
    unit["us"] = 1e-6; unit["ns"] = 1e-9 }
  $1 == "run" { u = $2; sub(/^[0-9.]+/, "", u); t += ($2 + 0) * unit[u] }
  END { printf "%g", t }' "$session")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
recording=$scratch/session.orvrec
declare -A commands=(
  [live]="--quiet $session"
  [record]="--quiet --record $recording $session"
  [check]="check --quiet $recording")
for workload in live record check; do
  best=
  peak=
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086  # the options are words
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$tool" ${commands[$workload]} >/dev/null 2>&1 || true
    read -r wall kb <"$scratch/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      peak=$kb
    fi
  done
  printf '%-9s %s s, peak %s KB\n' "$workload" "$best" "$peak"
done
size=$(stat -c %s "$recording")
awk -v s="$size" -v v="$virtual" 'BEGIN {
  printf "recording %d bytes for %g s virtual: %.1f MiB per hour\n", s, v, s / v * 3600 / 1048576 }'
