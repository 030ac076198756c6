#!/usr/bin/env bash
# Builds every target and runs every test: x86_64, i386, 32-bit ARM (tests under qemu-user), the
# Hexagon DSP (nanoapp, its ELF checks, and the replay of the x86_64 tests' transcripts against
# it under qemu-hexagon), the whole suite under ASan+UBSan, the static aarch64 device tool
# (tests under qemu-aarch64 against the x86_64 build's serve), bounded fuzzing,
# a reproducible-build check and the format check. Installs missing packages first.
# Usage: bash scripts/test-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

for preset in native i386 armhf hexagon sanitize aarch64; do
  step "$preset: build and test"
  cmake --preset "$preset" >/dev/null
  # The documented build compresses recordings: zstd must be there (scripts/install-deps.sh).
  if [ "$preset" = native ] && ! grep -q '^ORVELT_ZSTD_LINKS:INTERNAL=1' build/CMakeCache.txt; then
    echo "native: recordings would not be compressed (no libzstd-dev; scripts/install-deps.sh)"
    exit 1
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [ -f scripts/fuzz.sh ]; then
  step "fuzzing (bounded)"
  # The lines each fuzzer reaches need a second, coverage build of the code under test: run
  # scripts/fuzz.sh by hand for them; here the findings are what counts.
  ORVELT_FUZZ_COVERAGE=0 bash scripts/fuzz.sh build-fuzz
fi

step "reproducible nanoapp: two builds with one SOURCE_DATE_EPOCH"
for dir in build-repro-a build-repro-b; do
  rm -rf "$dir"
  SOURCE_DATE_EPOCH=1766419200 cmake -S . -B "$dir" -G Ninja -DORVELT_NANOAPP_ONLY=ON >/dev/null
  SOURCE_DATE_EPOCH=1766419200 cmake --build "$dir" --target orvelt >/dev/null
done
cmp build-repro-a/orvelt.so build-repro-b/orvelt.so
echo "orvelt.so identical: $(sha256sum build-repro-a/orvelt.so | cut -c1-16)"

step "format"
git ls-files '*.c' '*.cc' '*.h' | xargs clang-format --dry-run -Werror
echo "clang-format clean"
