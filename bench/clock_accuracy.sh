#!/usr/bin/env bash
# How close the session comes to a hub's clock: the offset and drift it finds against the ones
# the hub was set to, on the simulator (10 virtual minutes at 50 Hz, 100 ms latency, with and
# without late batches) and over the socket at speed 1 against orvelt-sim serve.
#
# Usage: bash bench/clock_accuracy.sh <build-dir> [socket seconds]
#   <build-dir>       a host build with orvelt-sim; built here.
#   [socket seconds]  how long the socket session streams (default 30).
# One line per case:
#   sim +100 ms +50 ppm: found +100.000 ms (off 0.005 ms), +50.00 ppm (off 0.00 ppm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/clock_accuracy.sh <build-dir> [socket seconds]}
seconds=${2:-30}
cmake --build "$build" --target orvelt-sim orvelt >/dev/null
tool=$build/orvelt-sim
scratch=$(mktemp -d)
serve=
cleanup() {
  [ -n "$serve" ] && kill "$serve" 2>/dev/null && wait "$serve" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The summary's clock figures against the truth at the first batch (100 ms in: the drift has
# moved the offset by 0.1 s x drift by then).
report() {
  local name=$1 offset_ms=$2 drift=$3 first_s=$4 json=$5
  python3 - "$name" "$offset_ms" "$drift" "$first_s" "$json" <<'PY'
import json, sys
name, offset_ms, drift, first_s, path = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), \
    float(sys.argv[4]), sys.argv[5]
clock = next(r for r in map(json.loads, open(path)) if r.get("kind") == "summary")["clock"]
truth = offset_ms - first_s * drift * 1e-3
found = clock["offset_ns"] / 1e6
print(f"{name}: found {found:+.3f} ms (off {abs(found - truth):.3f} ms), "
      f"{clock['drift_ppm']:+.2f} ppm (off {abs(clock['drift_ppm'] - drift):.2f} ppm)")
PY
}

for offset in 100 -100; do
  for late in "" "sensor accel late 30ms"; do
    printf 'hub clock offset %sms drift 50 ppm\n%s\nrun 200ms\nconfigure accel 50 100ms\nrun 10m\n' \
      "$offset" "$late" >"$scratch/session"
    "$tool" --json --quiet "$scratch/session" >"$scratch/out.json" || true
    report "sim $offset ms +50 ppm${late:+, late 30 ms}" "$offset" 50 0.3 "$scratch/out.json"
  done
done

"$tool" serve --socket "$scratch/chre" --clock-offset 100ms 2>"$scratch/serve.log" &
serve=$!
for _ in $(seq 50); do [ -S "$scratch/chre" ] && break; sleep 0.1; done
printf 'configure accel 50 100ms\nrun %ss\nrelease accel\n' "$seconds" >"$scratch/socket"
"$tool" --link "chre-socket:$scratch/chre" --json --quiet "$scratch/socket" \
  >"$scratch/socket.json" || true
report "socket +100 ms, ${seconds} s at speed 1" 100 0 0 "$scratch/socket.json"
grep -o 'time sync: .*' "$scratch/serve.log" | head -1
