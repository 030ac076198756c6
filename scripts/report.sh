#!/usr/bin/env bash
# The nanoapp's footprint and cost on every ABI, in one report.
#
# Usage: bash scripts/report.sh [ABI[=BUILD_DIR] ...]
#   ABI is x86_64, i386, arm or hexagon (the DSP). With no arguments all four are reported.
#   ABI alone uses build-report-<ABI>, configured at Release with that ABI's toolchain when it
#   has no cache yet; ABI=BUILD_DIR takes an existing build directory instead, e.g.
#   `bash scripts/report.sh x86_64=build hexagon=build-hexagon`.
#
# For each ABI it builds orvelt.so and prints
#   - the sizes of .text, .rodata, .data, .bss and .data.rel.ro;
#   - the exported and the undefined dynamic symbols;
#   - the stack frame of each nanoapp function (the compiler's -fstack-usage files);
#   - on hexagon, packets executed per three-axis, float and byte sample and per host command,
#     and the forwarder's stack, run under qemu-hexagon by bench/count_dsp_packets.sh;
#   - where valgrind runs (x86_64, i386), instructions per forwarded three-axis, float and byte
#     sample and per host command, counted by bench/count_instructions.sh;
#   - the forwarder's sample loops from the disassembly (scripts/forwarder_loops.py): calls
#     inside them and instructions (Hexagon packets) per sample;
# then one table of all ABIs and two lists of verdicts, each figure beside its bound:
#   - goals, the DSP's figures (the hexagon build is the one that ships): packets per three-axis,
#     float and byte sample and per command, .text, the largest stack frame, no .data beyond the
#     one-byte forwarding flag, no call in a sample loop;
#   - guards, the x86 figures: x86 builds never ship, so these only keep the host builds from
#     drifting past what they were (instructions per sample, .text);
# the session tool's speed and memory beside their goals (with the x86_64 build:
# bench/session_throughput.sh), and the cost of a reading all in, for the tool and the Python
# session, beside theirs (bench/reading_cost.sh). A figure that could not be measured is
# reported as such.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The DSP's goals: what the shipped build must not exceed.
readonly dsp_text_goal=1492         # bytes of .text
readonly dsp_data_goal=1            # bytes of .data and .bss: the forwarding flag alone
readonly dsp_sample_goal=6          # packets per three-axis sample, memcpy and memset included
readonly dsp_one_value_goal=5.84    # packets per float or byte sample
readonly dsp_command_goal=200.5     # packets per host command, on average
readonly dsp_frame_goal=1752        # bytes of the largest stack frame
# The x86 guards: how far the host builds' figures may drift.
declare -A guard=([x86_64,sample]=8.93 [x86_64,float]=16.85 [x86_64,byte]=19.85
  [x86_64,.text]=2001 [i386,sample]=19.56 [i386,.text]=2397)
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)

readelf=$(command -v llvm-readelf-14 || command -v llvm-readelf || command -v readelf)
cxxfilt=$(command -v llvm-cxxfilt-14 || command -v c++filt || echo cat)

declare -A toolchain=([x86_64]="" [i386]=cmake/toolchains/i386.cmake
  [arm]=cmake/toolchains/armhf.cmake [hexagon]=cmake/toolchains/hexagon.cmake)
abis=()
declare -A dir
[ $# -gt 0 ] || set -- x86_64 i386 arm hexagon
for arg in "$@"; do
  abi=${arg%%=*}
  [ -n "${toolchain[$abi]+set}" ] || { echo "unknown ABI '$abi' (x86_64, i386, arm, hexagon)" >&2; exit 2; }
  abis+=("$abi")
  if [[ $arg == *=* ]]; then dir[$abi]=${arg#*=}; else dir[$abi]=build-report-$abi; fi
done

# Size in bytes of an ELF section, 0 when there is none.
section_size() {
  local hex
  hex=$("$readelf" -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] //p' | awk -v s="$2" '$1 == s { print $5 }')
  echo $((16#${hex:-0}))
}

# "function bytes" per line from the -fstack-usage files of a build, names bare.
stack_frames() {
  cat "$1"/CMakeFiles/orvelt_nanoapp.dir/src/*.su 2>/dev/null |
    awk -F'\t' '{ name = $1; sub(/^[^:]*:[0-9]+:([0-9]+:)?/, "", name); print name "\t" $2 }' |
    "$cxxfilt" | awk -F'\t' '{
      name = $1; gsub(/\(anonymous namespace\)::|\{anonymous\}::/, "", name)
      sub(/\(.*$/, "", name); n = split(name, w, " "); print w[n] "\t" $2 }' | sort
}

declare -A fig
for abi in "${abis[@]}"; do
  build=${dir[$abi]}
  if [ ! -f "$build/CMakeCache.txt" ]; then
    args=(-S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release)
    [ -z "${toolchain[$abi]}" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="${toolchain[$abi]}")
    cmake "${args[@]}" >/dev/null
  fi
  cmake --build "$build" --target orvelt >/dev/null
  so=$build/orvelt.so
  echo "=== $abi: $so ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2))"

  echo "sections (bytes):"
  for s in .text .rodata .data .bss .data.rel.ro; do
    fig[$abi,$s]=$(section_size "$so" "$s")
    printf '  %-13s %6d\n' "$s" "${fig[$abi,$s]}"
  done

  # "Num: Value Size Type Bind Vis Ndx Name"
  dynsyms=$("$readelf" --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $8 != ""')
  echo "exported symbols (bytes):"
  awk '$7 != "UND" && $5 != "LOCAL" && $6 == "DEFAULT" { printf "  %-24s %5d %s\n", $8, $3, $4 }' \
    <<<"$dynsyms" | sort
  echo "undefined symbols:"
  echo "  $(awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' <<<"$dynsyms" | sort | xargs)"

  echo "stack frames (bytes):"
  frames=$(stack_frames "$build")
  if [ -z "$frames" ]; then
    echo "  none: no -fstack-usage files under $build/CMakeFiles/orvelt_nanoapp.dir/src"
  else
    awk -F'\t' '{ printf "  %-24s %6d\n", $1, $2 }' <<<"$frames"
  fi
  fig[$abi,frame]=$(awk -F'\t' '$2 > max { max = $2 } END { print max + 0 }' <<<"$frames")

  # The sample loops as compiled: calls inside them (goal 0), and their cost per sample.
  loops=$(/usr/bin/python3 scripts/forwarder_loops.py "$objdump" "$so")
  sed -e '/^calls=/d' <<<"$loops"
  fig[$abi,loopcalls]=$(sed -n 's/^calls=//p' <<<"$loops")
  # The three-axis loop is the one with the most instructions (packets) per sample.
  fig[$abi,loop]=$(sed -n 's/.*, \([0-9.]*\) per sample.*/\1/p' <<<"$loops" | sort -g | tail -n 1)

  fig[$abi,sample]=-
  fig[$abi,float]=-
  fig[$abi,byte]=-
  fig[$abi,command]=-
  if [ "$abi" = hexagon ] && command -v qemu-hexagon >/dev/null; then
    counts=$(bash bench/count_dsp_packets.sh "$build")
    echo "packets (bench/count_dsp_packets.sh: executed under qemu-hexagon, trivial runtime):"
    sed -e '/^==/d' -e 's/^/  /' <<<"$counts"
    fig[$abi,sample]=$(sed -n 's/^three-axis .* packets, \([0-9.]*\) per sample.*/\1/p' <<<"$counts")
    fig[$abi,float]=$(sed -n 's/^float .* packets, \([0-9.]*\) per sample.*/\1/p' <<<"$counts")
    fig[$abi,byte]=$(sed -n 's/^byte .* packets, \([0-9.]*\) per sample.*/\1/p' <<<"$counts")
    fig[$abi,command]=$(sed -n 's/.*average: \([0-9.]*\) packets per command.*/\1/p' <<<"$counts")
  elif [ "$abi" != x86_64 ] && [ "$abi" != i386 ]; then
    echo "instructions: not counted (valgrind runs x86 code only)"
  elif ! command -v valgrind >/dev/null; then
    echo "instructions: not counted (no valgrind on this machine)"
  else
    counts=$(bash bench/count_instructions.sh "$build")
    echo "instructions (bench/count_instructions.sh: callgrind, trivial runtime):"
    # Its stack frames are printed above already.
    sed -e '/^==/d' -e '/^stack frames/,$d' -e 's/^/  /' <<<"$counts"
    for kind in three-axis float byte; do
      key=$kind
      [ "$kind" != three-axis ] || key=sample
      fig[$abi,$key]=$(sed -n "s/^$kind event .*instructions, \([0-9.]*\) per sample.*/\1/p" \
        <<<"$counts")
    done
    fig[$abi,command]=$(sed -n 's/.*average: \([0-9.]*\) instructions per command.*/\1/p' <<<"$counts")
  fi
  echo
done

echo "=== summary (bytes; instructions per sample and per command on x86, packets on hexagon)"
printf '%-8s %6s %7s %5s %4s %12s %9s %10s %6s %6s %10s %10s\n' ABI .text .rodata .data .bss \
  .data.rel.ro max-frame 3-axis float byte loop-calls per-command
for abi in "${abis[@]}"; do
  printf '%-8s %6d %7d %5d %4d %12d %9d %10s %6s %6s %10s %10s\n' "$abi" "${fig[$abi,.text]}" \
    "${fig[$abi,.rodata]}" "${fig[$abi,.data]}" "${fig[$abi,.bss]}" "${fig[$abi,.data.rel.ro]}" \
    "${fig[$abi,frame]}" "${fig[$abi,sample]:--}" "${fig[$abi,float]:--}" "${fig[$abi,byte]:--}" \
    "${fig[$abi,loopcalls]:--}" "${fig[$abi,command]:--}"
done

# verdict WHAT REACHED BOUND goal|guard: one line, met only for a number within the bound.
source scripts/report_verdict.sh
if [ -n "${dir[hexagon]+set}" ]; then
  echo
  echo "DSP goals (hexagon, ${dir[hexagon]}: the build that ships):"
  verdict "packets per three-axis sample" "${fig[hexagon,sample]}" "$dsp_sample_goal" goal
  verdict "packets per float sample" "${fig[hexagon,float]}" "$dsp_one_value_goal" goal
  verdict "packets per byte sample" "${fig[hexagon,byte]}" "$dsp_one_value_goal" goal
  verdict "packets per host command" "${fig[hexagon,command]}" "$dsp_command_goal" goal
  verdict ".text (bytes)" "${fig[hexagon,.text]}" "$dsp_text_goal" goal
  verdict "largest stack frame (bytes)" "${fig[hexagon,frame]}" "$dsp_frame_goal" goal
  verdict ".data + .bss (bytes)" "$(( ${fig[hexagon,.data]} + ${fig[hexagon,.bss]} ))" \
    "$dsp_data_goal" goal
  verdict "calls in the sample loops" "${fig[hexagon,loopcalls]:-}" 0 goal
  if [ "${fig[hexagon,.text]}" -gt "$dsp_text_goal" ]; then
    echo "  largest code (llvm-nm --size-sort):"
    nm=$(command -v llvm-nm-14 || command -v llvm-nm)
    "$nm" --size-sort -S -C "${dir[hexagon]}/orvelt.so" | awk '$3 ~ /^[tT]$/' |
      while read -r _ size _ name; do printf '    %5d  %s\n' $((16#$size)) "$name"; done |
      sort -rn | head -n 6
  fi
fi
guards=no
for abi in x86_64 i386; do
  [ -n "${dir[$abi]+set}" ] || continue
  [ "$guards" = yes ] || { echo; echo "x86 guards (host builds, which never ship):"; guards=yes; }
  verdict "$abi: instructions per three-axis sample" "${fig[$abi,sample]}" "${guard[$abi,sample]}" guard
  for kind in float byte; do
    [ -z "${guard[$abi,$kind]+set}" ] ||
      verdict "$abi: instructions per $kind sample" "${fig[$abi,$kind]}" "${guard[$abi,$kind]}" guard
  done
  verdict "$abi: .text (bytes)" "${fig[$abi,.text]}" "${guard[$abi,.text]}" guard
done

# The session tool's speed on the hour of every forwarded sensor, beside its goals: with the
# x86_64 build, the fastest of ORVELT_REPORT_SESSION_RUNS runs (default 1) per output.
if [ -n "${dir[x86_64]+set}" ]; then
  echo
  echo "session goals (bench/session_throughput.sh, ${dir[x86_64]}, examples/all-sensors-hour.session):"
  declare -A session_goal=([quiet]=3000 [text]=1000 [json]=800 [csv]=1200)
  throughput=$(bash bench/session_throughput.sh "${dir[x86_64]}" examples/all-sensors-hour.session \
    "${ORVELT_REPORT_SESSION_RUNS:-1}" || true)
  sed 's/^/  /' <<<"$throughput"
  for workload in quiet text json csv; do
    # "session quiet 3600 s virtual in 1.20 s: 3000x real time, peak 5312 KB"
    x=$(awk -v w="$workload" '$1 == "session" && $2 == w { sub(/x$/, "", $9); print $9 }' \
      <<<"$throughput")
    verdict "$workload: virtual seconds per wall second" "${x:--}" "${session_goal[$workload]}" \
      goal at-least
  done
fi

# What a reading costs all in, one accelerometer at 400 Hz, beside the goals: with the x86_64
# build, ORVELT_REPORT_READINGS readings per timed run (default 10^7), the fastest of
# ORVELT_REPORT_SESSION_RUNS runs; where an instruction goal is missed, the functions that cost
# the most (ORVELT_BENCH_TOP, default 12) say why.
if [ -n "${dir[x86_64]+set}" ]; then
  echo
  echo "reading cost goals (bench/reading_cost.sh, ${dir[x86_64]}):"
  costs=$(ORVELT_BENCH_TOP=${ORVELT_BENCH_TOP:-12} bash bench/reading_cost.sh "${dir[x86_64]}" \
    "${ORVELT_REPORT_READINGS:-10000000}" "${ORVELT_REPORT_SESSION_RUNS:-1}" || true)
  grep -v '^top ' <<<"$costs" | sed 's/^/  /'
  # field FRONT PER N: the Nth word of that workload's line ("-" when there is none).
  field() { awk -v f="$1" -v p="$2/event:" -v n="$3" '$1 == "workload" && $2 == f && $3 == p {
    print $n }' <<<"$costs"; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {
    if (a ~ /^[0-9.e+]+$/ && b ~ /^[0-9.e+]+$/ && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
  # why FRONT PER: the costliest functions of a workload whose goal was missed.
  why() {
    grep "^top $1 *$2/event:" <<<"$costs" | sed 's/^top [a-z]* *[0-9]*\/event: */      /' || true
  }
  one=$(field quiet 1 11)
  verdict "quiet 1/event: instructions an event" "${one:--}" 2000 goal
  awk -v r="$one" 'BEGIN { exit !(r ~ /^[0-9]+$/ && r + 0 > 2000) }' && why quiet 1
  hundred=$(field quiet 100 11)
  verdict "quiet 100/event: instructions a reading" "${hundred:--}" 120 goal
  awk -v r="$hundred" 'BEGIN { exit !(r ~ /^[0-9]+$/ && r + 0 > 120) }' && why quiet 100
  # Memory is flat when the long run's peak is within 10% of that of a run a hundredth as long
  # (at least 400 000 readings).
  for per in 1 10 100; do
    for front in quiet text json csv python; do
      peak=$(field "$front" "$per" 19)
      short=$(field "$front" "$per" 21)
      verdict "$front $per/event: peak KB, flat" "${peak:--}" \
        "$(awk -v s="${short#(}" 'BEGIN { if (s ~ /^[0-9]+$/) printf "%d", s * 1.1; else print "-" }')" goal
    done
    verdict "python $per/event: readings/s, tool's over its" \
      "$(ratio "$(field quiet "$per" 9)" "$(field python "$per" 9)")" 1.5 goal
    verdict "python $per/event: instructions, its over tool's" \
      "$(ratio "$(field python "$per" 11)" "$(field quiet "$per" 11)")" 1.5 goal
  done
fi

# Whether a long session's memory stays flat, and what a kept sample costs in Python: with the
# x86_64 build, ORVELT_REPORT_HOURS virtual hours (default 10) against one.
if [ -n "${dir[x86_64]+set}" ]; then
  echo
  echo "memory goals (bench/session_memory.sh, ${dir[x86_64]}):"
  memory=$(bash bench/session_memory.sh "${dir[x86_64]}" "${ORVELT_REPORT_HOURS:-10}" || true)
  sed 's/^/  /' <<<"$memory"
  for front in tool python; do
    # "memory tool   1 h: peak 5312 KB; 10 h: peak 5400 KB (+1.7%)"
    read -r one long < <(awk -v f="$front" '$1 == "memory" && $2 == f && $3 == "1" {
      print $6, $11 }' <<<"$memory") || true
    verdict "$front: peak KB of ${ORVELT_REPORT_HOURS:-10} h, within 10% of 1 h's" "${long:--}" \
      "$(awk -v s="${one:-}" 'BEGIN { if (s ~ /^[0-9]+$/) printf "%d", s * 1.1; else print "-" }')" goal
  done
  kept=$(awk '$1 == "memory" && $3 == "keep_samples=True:" { print $4 }' <<<"$memory")
  verdict "python keep_samples=True: bytes a kept sample" "${kept:--}" 24 goal
fi
