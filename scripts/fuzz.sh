#!/usr/bin/env bash
# Bounded coverage-guided fuzzing (libFuzzer, ASan and UBSan), as CI runs it: the nanoapp's event
# entry point, the host's decoder, the session engine, the daemon socket's decoder and server,
# the nanoapp image check, recordings judged again, and sensor feed files.
#
# Usage: bash scripts/fuzz.sh <build-dir> [runs]
#
#   <build-dir>  configured here when it has no cache yet (clang, RelWithDebInfo,
#                ORVELT_SANITIZE=address,undefined, ORVELT_FUZZERS=ON); an existing clang build
#                gets ORVELT_FUZZERS=ON. Only the fuzzers are built.
#   [runs]       inputs to execute per fuzzer (default: the fuzzer's own, below; each is well past
#                the coverage plateau, which the seeds reach within a few thousand).
#
# For each fuzzer fuzz/<name>.cc listed in fuzz/CMakeLists.txt, this
#   1. replays every input kept under fuzz/regressions/<name>/;
#   2. fuzzes for [runs] inputs from the seeds in fuzz/corpus/<name>/ and the inputs found by
#      earlier runs in <build-dir>/fuzz-corpus/<name>/ (new ones go there, not to the seeds),
#      with the dictionary fuzz/<name>.dict;
#   3. prints inputs executed, edges covered (of the whole fuzzer, harness and sanitizer checks
#      included), corpus size, and the lines and branches of the code under test (src/orvelt.cc,
#      host/protocol/decode.cc, host/session: <build-dir>/fuzz/<name>.report) that the corpus
#      reaches (a replay with source-based coverage, when llvm-profdata and llvm-cov exist and
#      ORVELT_FUZZ_COVERAGE is not 0: the coverage build compiles the code under test again).
# A crash, leak, timeout or failed check of the harness makes it exit with status 1; the input
# is copied to fuzz/regressions/<name>/ (commit it: every later run replays it). To see what a
# kept input holds: ORVELT_FUZZ_TRACE=1 <build-dir>/fuzz/<name> fuzz/regressions/<name>/<file>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/fuzz.sh <build-dir> [runs]}
runs=${2:-}
# Inputs per fuzzer when no count is given: about 40 s each on one core.
default_runs() {
  case $1 in
    decode_fuzzer) echo 1000000 ;;
    session_fuzzer) echo 4000 ;;
    packet_fuzzer) echo 40000 ;;
    recording_fuzzer) echo 20000 ;;
    *) echo 60000 ;;
  esac
}
# The longest input per fuzzer: a nanoapp image or a recording needs room for its tables.
max_len() {
  case $1 in
    image_fuzzer | recording_fuzzer) echo 65536 ;;
    *) echo 4096 ;;
  esac
}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELT_SANITIZE=address,undefined -DORVELT_FUZZERS=ON \
    >/dev/null
elif ! grep -q '^ORVELT_FUZZERS:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DORVELT_FUZZERS=ON >/dev/null
fi
mapfile -t fuzzers < <(sed -n 's/^set(fuzzers \(.*\))$/\1/p' "$root/fuzz/CMakeLists.txt" | tr ' ' '\n')
cmake --build "$build" --target "${fuzzers[@]}"

# Leaks are reported at the end of each input; a smaller quarantine keeps the heap's pages warm
# (use-after-free of a block is still caught while 32 MiB of later frees sit behind it).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH=$symbolizer

profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata || true)
llvmcov=$(command -v llvm-cov-14 || command -v llvm-cov || true)
[ -n "$llvmcov" ] || profdata=

failed=0
summary=()
for name in "${fuzzers[@]}"; do
  bin=$build/fuzz/$name
  regressions=$root/fuzz/regressions/$name
  corpus=$build/fuzz-corpus/$name
  artifacts=$build/fuzz-artifacts/$name
  log=$build/fuzz-$name.log
  mkdir -p "$corpus" "$artifacts"

  kept=()
  [ -d "$regressions" ] && mapfile -t kept < <(find "$regressions" -type f | sort)
  if [ ${#kept[@]} -gt 0 ]; then
    echo "$name: replaying ${#kept[@]} regression input(s)"
    if ! "$bin" "${kept[@]}" >"$build/fuzz-$name-regressions.log" 2>&1; then
      echo "$name: a regression input fails again:"
      tail -n 40 "$build/fuzz-$name-regressions.log"
      failed=1
      continue
    fi
  fi

  n=${runs:-$(default_runs "$name")}
  echo "$name: fuzzing for $n inputs (log: $log)"
  rm -f "$artifacts"/*
  status=0
  started=$SECONDS
  "$bin" -runs="$n" -max_len="$(max_len "$name")" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -dict="$root/fuzz/$name.dict" -artifact_prefix="$artifacts/" \
    "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    failed=1
    mkdir -p "$regressions"
    echo "$name: FINDING (exit status $status):"
    grep -E -A 25 '^==[0-9]+==ERROR|\*\*\* [a-z]+ check failed|runtime error|^SUMMARY' "$log" |
      head -n 60 || tail -n 40 "$log"
    for input in "$artifacts"/*; do
      [ -f "$input" ] || continue
      cp "$input" "$regressions/"
      echo "$name: kept ${regressions#"$root"/}/$(basename "$input")"
    done
    continue
  fi

  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$final")
  total=$(sed -n 's/.*Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$final")
  line="$name: $executed inputs in $((SECONDS - started)) s, coverage $cov of $total edges, corpus $corp"
  # The lines and branches of the code under test reached by the corpus, from a source-coverage
  # replay (the edge count above includes the harness and the sanitizers' checks).
  report=$(cat "$build/fuzz/$name.report" 2>/dev/null || echo src/orvelt.cc)
  if [ -n "$profdata" ] && [ "${ORVELT_FUZZ_COVERAGE:-1}" != 0 ] &&
    cmake --build "$build" --target "${name}_coverage" >/dev/null; then
    rm -f "$build/$name.profraw"
    LLVM_PROFILE_FILE=$build/$name.profraw "$build/fuzz/${name}_coverage" -runs=0 "$corpus" \
      "$root/fuzz/corpus/$name" >/dev/null 2>&1
    "$profdata" merge -o "$build/$name.profdata" "$build/$name.profraw"
    line+=$("$llvmcov" report "$build/fuzz/${name}_coverage" -instr-profile="$build/$name.profdata" \
      -show-branch-summary "$root/$report" | awk -v file="$report" '$1 == "TOTAL" {
        printf "; %s: lines %d of %d, branches %d of %d", file, $8 - $9, $8, $11 - $12, $11 }')
  fi
  summary+=("$line")
done

echo
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; the inputs are kept under fuzz/regressions/"
  exit 1
fi
