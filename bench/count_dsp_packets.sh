#!/usr/bin/env bash
# Cost figures of the shipped DSP build, counted on its own instruction set: orvelt-dsp-measure
# (dsp_measure.c) runs the hexagon preset's orvelt.so under qemu-hexagon with the trivial
# runtime and the workload that the x86 counts use too (trivial_chre.c, workload.c), and qemu
# logs every packet it executes (one packet per translation block, -singlestep, with chaining
# off so that each execution is logged). Counted between the workload's measure_begin and
# measure_end, that is everything nanoappHandleEvent runs, memcpy and memset and the runtime's
# few packets per call included, as the x86 count does:
#   - packets per three-axis, float and byte sample: one event each (workload.h's readings);
#   - packets per host command: one of each of the eleven, per command and on average;
#   - the nanoapp's own share (packets in its own code, its PLT stubs included);
#   - the stack the forwarder uses, measured by painting.
#
# Usage: bash bench/count_dsp_packets.sh <hexagon-build-dir>   e.g. build-hexagon
set -euo pipefail
dir=${1:?usage: count_dsp_packets.sh <hexagon-build-dir>}
[ -f "$dir/CMakeCache.txt" ] || { echo "$dir is not a configured build directory" >&2; exit 2; }
grep -q '^CMAKE_SYSTEM_PROCESSOR:.*=hexagon' "$dir/CMakeCache.txt" ||
  grep -q 'toolchains/hexagon.cmake' "$dir/CMakeCache.txt" ||
  { echo "$dir is not a Hexagon build" >&2; exit 2; }
# Figures only: scripts/report.sh holds them to the DSP's goals.

cmake --build "$dir" --target orvelt orvelt_dsp_measure >/dev/null
driver=$dir/bench/orvelt-dsp-measure
qemu=$(command -v qemu-hexagon) || { echo "no qemu-hexagon on this machine" >&2; exit 2; }
nm=$(command -v nm)
readelf=$(command -v readelf)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The markers' addresses and the measuring program's own code, told apart from the nanoapp's by address.
begin=$("$nm" "$driver" | awk '$3 == "measure_begin" { print $1 }')
end=$("$nm" "$driver" | awk '$3 == "measure_end" { print $1 }')
driver_text=$("$readelf" -lW "$driver" | awk '$1 == "LOAD" && / E / { print $3, $6; exit }')
read -r text_start text_size <<<"$driver_text"

mkfifo "$work/log"
awk -v begin=$((16#$begin)) -v end=$((16#$end)) -v lo=$((text_start)) -v hi=$((text_start + text_size)) '
  function hex(s,   i, c, v) {
    v = 0
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; v = v * 16 + c }
    return v
  }
  /^Trace/ {
    f = $0; sub(/^[^[]*\[[0-9a-f]*\//, "", f); sub(/\/.*/, "", f); pc = hex(f)
    if (pc == begin) { on = 1; n = 0; own = 0; next }
    if (pc == end && on) { print n, own; on = 0; next }
    if (on) { n++; if (pc < lo || pc >= hi) own++ }
  }' <"$work/log" >"$work/counts" &
counter=$!
"$qemu" -singlestep -d exec,nochain -D "$work/log" "$driver" "$dir/orvelt.so" >"$work/out" ||
  { cat "$work/out" >&2; echo "the workloads failed on the DSP" >&2; exit 1; }
wait "$counter"

readings=$(sed -n 's/.*readings per event \([0-9]*\).*/\1/p' "$work/out")
mapfile -t counts <"$work/counts"
[ "${#counts[@]}" -eq 14 ] || { echo "expected 14 measured events, got ${#counts[@]}" >&2; exit 1; }
mapfile -t stacks < <(sed -n 's/^event [a-z-]*: stack \([0-9]*\) bytes painted, \([0-9]*\) at.*/\1 \2/p' "$work/out")

echo "== $dir/orvelt.so on Hexagon: packets executed under qemu-hexagon (trivial runtime)"
kinds=(three-axis float byte)
for i in 0 1 2; do
  read -r n own <<<"${counts[$i]}"
  awk -v kind="${kinds[$i]}" -v n="$n" -v own="$own" -v r="$readings" 'BEGIN {
    printf "%s event of %d readings: %d packets, %.2f per sample, %.2f in the nanoapp'"'"'s own code\n",
           kind, r, n, n / r, own / r }'
done
names=(RESET_TESTAPP GET_TESTAPP_INFO EVENT_ENABLE EVENT_DISABLE SENS_FIND SENS_REQUEST
  SENS_EVENT SENS_REQ_RATE_CHANGE SENS_GET_CUR_RATE SENS_RELEASE SENS_TRIG_ON_DEMAND)
echo "host commands (one each, response included; packets, of them in the nanoapp's own code):"
sum=0
for i in "${!names[@]}"; do
  read -r n own <<<"${counts[$((i + 3))]}"
  sum=$((sum + n))
  printf "    0x%05X %-22s %6d %6d\n" $((0x10001 + i)) "${names[$i]}" "$n" "$own"
done
awk -v s="$sum" 'BEGIN { printf "  average: %.1f packets per command (%d for all eleven)\n", s / 11, s }'
read -r painted at_call <<<"${stacks[0]}"
echo "forwarder stack: $at_call bytes deep at its deepest runtime call, $painted bytes painted over with the runtime's calls"
