#!/usr/bin/env bash
# Deterministic cost figures of the real orvelt.so in one build directory:
#   - instructions per forwarded three-axis, float and byte sample: one event each, of the
#     readings the workload holds (workload.h, the same as on the DSP), everything that
#     nanoappHandleEvent runs counted, memcpy and memset included;
#   - instructions per host command: one of each of the eleven, per command and on average;
#   - the stack frame of every nanoapp function, from the compiler's -fstack-usage files.
# The runtime is bench/trivial_chre.c (its calls cost a handful of instructions), the input
# bench/workload.c, the same runtime and input as count_dsp_packets.sh's; counts come
# from valgrind's callgrind with collection on inside nanoappHandleEvent only. A build that
# valgrind cannot run (ARM under qemu-user) gets the stack frames alone.
#
# Usage: bash bench/count_instructions.sh <build-dir>
#   e.g. bash bench/count_instructions.sh build
set -euo pipefail

dir=${1:?usage: count_instructions.sh <build-dir>}
[ -f "$dir/CMakeCache.txt" ] || { echo "$dir is not a configured build directory" >&2; exit 2; }
# Figures only: scripts/report.sh holds them to the x86 guards.

# A build configured before bench/ existed has to pick it up first.
if ! cmake --build "$dir" --target help | grep -q forwarder_instructions; then
  cmake "$dir" >/dev/null
fi
cmake --build "$dir" --target orvelt forwarder_instructions >/dev/null
driver=$dir/bench/forwarder_instructions
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== $dir/orvelt.so: $(file -bL "$dir/orvelt.so" | cut -d, -f1-2)"

# valgrind runs binaries of this machine's own instruction sets, not ARM code under qemu-user.
case "$(file -bL "$driver")" in
  *x86-64*) platform=amd64-linux ;;
  *80386*) platform=x86-linux ;;
  *) platform= ;;
esac
runnable=yes
if [ -z "$platform" ]; then
  echo "instructions: not counted, valgrind cannot run this build (it runs under qemu-user)"
  runnable=no
elif [ -d /usr/libexec/valgrind ] && [ ! -e "/usr/libexec/valgrind/callgrind-$platform" ]; then
  echo "instructions: not counted, valgrind's $platform tools are not installed"
  runnable=no
fi

# Collected instructions of a callgrind output file.
collected() { awk '/^totals:/ { print $2; exit }' "$1"; }
callgrind() { valgrind -q --tool=callgrind --toggle-collect=nanoappHandleEvent "$@"; }

if [ "$runnable" = yes ]; then
  readings=$(callgrind --callgrind-out-file="$work/event.out" "$driver" three-axis |
    sed -n 's/^readings per event //p')
  total=$(collected "$work/event.out")
  awk -v t="$total" -v n="$readings" 'BEGIN {
    printf "three-axis event of %d readings: %d instructions, %.2f per sample\n", n, t, t / n
  }'
  echo "  by function (exclusive):"
  callgrind_annotate --threshold=100 "$work/event.out" 2>/dev/null |
    awk -v n="$readings" '/^ *[0-9,]+ \([0-9.]+%\)  / && !/PROGRAM TOTALS/ {
      count = $1; gsub(",", "", count)
      name = $0; sub(/^ *[0-9,]+ \([0-9.]+%\) +/, "", name); sub(/ \[[^]]*\]$/, "", name)
      sub(/^[^:]*:/, "", name); gsub(/\(anonymous namespace\)::/, "", name)
      printf "    %10d  %5.2f/sample  %s\n", count, count / n, name }'

  # Pressure and proximity events of as many readings: the one-value loops.
  for kind in float byte; do
    callgrind --callgrind-out-file="$work/$kind.out" "$driver" "$kind" >/dev/null
    awk -v t="$(collected "$work/$kind.out")" -v n="$readings" -v kind="$kind" 'BEGIN {
      printf "%s event of %d readings: %d instructions, %.2f per sample\n", kind, n, t, t / n
    }'
  done

  # One dump per command, in the order the driver sends them (0x10001 to 0x1000B).
  callgrind --dump-after=nanoappHandleEvent --callgrind-out-file="$work/commands.out" \
    "$driver" commands >/dev/null
  names=(RESET_TESTAPP GET_TESTAPP_INFO EVENT_ENABLE EVENT_DISABLE SENS_FIND SENS_REQUEST
    SENS_EVENT SENS_REQ_RATE_CHANGE SENS_GET_CUR_RATE SENS_RELEASE SENS_TRIG_ON_DEMAND)
  echo "host commands (one each, response included):"
  sum=0
  for i in "${!names[@]}"; do
    n=$(collected "$work/commands.out.$((i + 1))")
    sum=$((sum + n))
    printf "    0x%05X %-22s %6d\n" $((0x10001 + i)) "${names[$i]}" "$n"
  done
  awk -v s="$sum" 'BEGIN { printf "  average: %.1f instructions per command (%d for all eleven)\n", s / 11, s }'
fi

echo "stack frames (bytes, -fstack-usage):"
found=no
for su in "$dir"/CMakeFiles/orvelt_nanoapp.dir/src/*.su; do
  [ -f "$su" ] || continue
  found=yes
  # "file:line:col:function<TAB>bytes<TAB>kind"
  awk -F'\t' '{
    name = $1; sub(/^[^:]*:[0-9]+:[0-9]+:/, "", name); gsub(/\{anonymous\}::/, "", name)
    printf "    %6d %-8s %s\n", $2, $3, name }' "$su"
done
[ "$found" = yes ] || echo "    no .su files under $dir/CMakeFiles/orvelt_nanoapp.dir/src"
