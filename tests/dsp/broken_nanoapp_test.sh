#!/usr/bin/env bash
# The replay and the loader catch a nanoapp that is not the one the transcripts describe. Each
# case patches one byte of a copy of orvelt.so and checks the driver's exit status and message:
#   - a byte of the forwarder's axis-count table: every three-axis batch has one byte changed;
#   - the type of a relocation: one the loader does not support;
#   - the name of an import: one the runtime does not provide;
# and one byte of a copy of a transcript: the interval that a configure call must pass.
# Usage: broken_nanoapp_test.sh <readelf> <qemu-hexagon> <driver> <orvelt.so> <transcripts> <dir>
set -euo pipefail
readelf=$1 qemu=$2 driver=$3 so=$4 transcripts=$5 work=$6
mkdir -p "$work"
failures=0

# File offset of a virtual address, by the loadable segment that holds it.
file_offset() {
  local type off va _ sz
  while read -r type off va _ sz _; do
    if [ "$type" = LOAD ] && (($1 >= va && $1 < va + sz)); then
      echo $((off + $1 - va))
      return
    fi
  done < <("$readelf" -lW "$so")
  echo "FAIL: address $1 lies in no loadable segment" >&2
  return 1
}

# patch <copy> <offset> <expected old byte, hex> <new byte, hex>
patch() {
  local old
  old=$(od -An -tx1 -j "$2" -N1 "$1" | tr -d ' ')
  if [ "$old" != "$3" ]; then
    echo "FAIL: byte at $2 is $old, expected $3: the nanoapp's layout changed, update this test"
    return 1
  fi
  printf "\\x$4" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# check <case> <offset> <old> <new> <exit status> <message regex> [transcript]: patches the
# nanoapp, or with a transcript's name that transcript.
check() {
  local copy=$work/$1.so out status=0 args=("$transcripts")
  cp "$so" "$copy"
  if [ $# -ge 7 ]; then
    mkdir -p "$work/$1"
    cp "$transcripts/$7" "$work/$1/"
    patch "$work/$1/$(basename "$7")" "$2" "$3" "$4" || { failures=$((failures + 1)); return; }
    args=("$work/$1" "$(basename "$7")")
  else
    patch "$copy" "$2" "$3" "$4" || { failures=$((failures + 1)); return; }
  fi
  out=$("$qemu" "$driver" replay "$copy" "${args[@]}" 2>&1) || status=$?
  if [ "$status" -ne "$5" ] || ! grep -qE "$6" <<<"$out"; then
    echo "FAIL: $1: exit status $status (want $5), output:"
    echo "$out" | head -n 8
    failures=$((failures + 1))
    return
  fi
  echo "ok: $1: $(grep -m1 -E "$6" <<<"$out")"
}

# kNumAxis: one byte per payload kind, three-axis second.
axis_table=$("$readelf" -sW "$so" | awk '$8 ~ /kNumAxis/ { print "0x" $2; exit }')
if [ -z "$axis_table" ]; then
  echo "FAIL: no kNumAxis table in $so: pick another byte to change"
  failures=$((failures + 1))
else
  check changed-batch-byte $(($(file_offset "$axis_table") + 1)) 03 02 1 \
    'DIFFERS: transcript [^ ]+\.orvt, offset [0-9]+: message [0-9]+ \(type 0x101, 1648 bytes\): byte 20 is 02, the transcript has 03'
fi

rela=$("$readelf" -SW "$so" | awk '{ sub(/^ *\[ *[0-9]+\] /, "") } $1 == ".rela.dyn" { print "0x" $4; exit }')
check unsupported-relocation $(($rela + 4)) 23 05 2 'relocation type 5 at 0x[0-9A-F]+ is not supported'

name=$(LC_ALL=C grep -obUa memset "$so" | head -n1 | cut -d: -f1)
check unknown-import $((name + 5)) 74 7a 2 'imports memsez, which this runtime does not provide'

# The first configure record (tag 10, 28 bytes): handle, mode, then the interval's low byte.
configure=commands_test/All-SensorConfigure.BothConfigureCommandsMakeTheSameCallAndAnswer-PassesArguments_0x10006.orvt
record=$(od -An -v -tu1 -w1 "$transcripts/$configure" | awk '{ b[NR - 1] = $1 } END {
  for (i = 8; i + 8 <= NR; i += 4)
    if (b[i] == 10 && b[i + 1] + b[i + 2] + b[i + 3] == 0 && b[i + 4] == 28 && b[i + 5] + b[i + 6] + b[i + 7] == 0) {
      print i; exit } }')
if [ -z "$record" ]; then
  echo "FAIL: no configure record in $configure"
  failures=$((failures + 1))
else
  check changed-call-argument $((record + 16)) 00 01 1 \
    'DIFFERS: transcript [^ ]+, offset [0-9]+: chreSensorConfigure: interval is 0x3B9ACA00, the transcript has 0x3B9ACA01' \
    "$configure"
fi

[ "$failures" -eq 0 ]
