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
#   - where valgrind runs (x86_64, i386), instructions per forwarded three-axis sample and per
#     host command, counted by bench/count_instructions.sh;
# then one table of all ABIs and the DSP targets: .text at most 1536 bytes, and no .data beyond
# the one-byte forwarding flag (the descriptor belongs in .data.rel.ro).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
readonly text_target=1536
readonly data_target=1
readonly packet_target=6  # per three-axis sample on the DSP, memcpy included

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
  cat "$1"/CMakeFiles/orvelt.dir/src/*.su 2>/dev/null |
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
    echo "  none: no -fstack-usage files under $build/CMakeFiles/orvelt.dir/src"
  else
    awk -F'\t' '{ printf "  %-24s %6d\n", $1, $2 }' <<<"$frames"
  fi
  fig[$abi,frame]=$(awk -F'\t' '$2 > max { max = $2 } END { print max + 0 }' <<<"$frames")

  fig[$abi,sample]=-
  fig[$abi,command]=-
  if [ "$abi" = hexagon ] && command -v qemu-hexagon >/dev/null; then
    counts=$(bash bench/count_dsp_packets.sh "$build")
    echo "packets (bench/count_dsp_packets.sh: executed under qemu-hexagon, trivial runtime):"
    sed -e '/^==/d' -e 's/^/  /' <<<"$counts"
    fig[$abi,sample]=$(sed -n 's/^three-axis .* packets, \([0-9.]*\) per sample.*/\1/p' <<<"$counts")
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
    fig[$abi,sample]=$(sed -n 's/.*instructions, \([0-9.]*\) per sample.*/\1/p' <<<"$counts")
    fig[$abi,command]=$(sed -n 's/.*average: \([0-9.]*\) instructions per command.*/\1/p' <<<"$counts")
  fi
  echo
done

echo "=== summary (bytes; instructions per three-axis sample and per command on x86, packets on hexagon)"
printf '%-8s %6s %8s %6s %5s %13s %12s %13s %12s\n' ABI .text .rodata .data .bss .data.rel.ro \
  max-frame instr/sample instr/command
for abi in "${abis[@]}"; do
  printf '%-8s %6d %8d %6d %5d %13d %12d %13s %12s\n' "$abi" "${fig[$abi,.text]}" \
    "${fig[$abi,.rodata]}" "${fig[$abi,.data]}" "${fig[$abi,.bss]}" "${fig[$abi,.data.rel.ro]}" \
    "${fig[$abi,frame]}" "${fig[$abi,sample]:--}" "${fig[$abi,command]:--}"
done
if [ -n "${fig[hexagon,.text]+set}" ]; then
  text=${fig[hexagon,.text]}
  data=${fig[hexagon,.data]}
  echo
  echo "DSP targets (hexagon, ${dir[hexagon]}):"
  printf '  .text %d bytes, target at most %d: %s\n' "$text" "$text_target" \
    "$([ "$text" -le "$text_target" ] && echo met || echo "MISSED by $((text - text_target))")"
  printf '  .data %d bytes (+ .bss %d), target no more than the %d-byte flag: %s\n' "$data" \
    "${fig[hexagon,.bss]}" "$data_target" \
    "$([ $((data + ${fig[hexagon,.bss]})) -le "$data_target" ] && echo met || echo MISSED)"
  [ "${fig[hexagon,sample]:--}" = - ] ||
    awk -v p="${fig[hexagon,sample]}" -v t="$packet_target" 'BEGIN {
      printf "  three-axis sample %.2f packets executed, target at most %d: %s\n", p, t, p <= t ? "met" : "MISSED" }'
  if [ "$text" -gt "$text_target" ]; then
    echo "  largest code (llvm-nm --size-sort):"
    nm=$(command -v llvm-nm-14 || command -v llvm-nm)
    "$nm" --size-sort -S -C "${dir[hexagon]}/orvelt.so" | awk '$3 ~ /^[tT]$/' |
      while read -r _ size _ name; do printf '    %5d  %s\n' $((16#$size)) "$name"; done |
      sort -rn | head -n 6
  fi
fi
