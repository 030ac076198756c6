#!/usr/bin/env bash
# Recordings through the tool: every example session recorded live and judged offline with
# `check` gives the live run's exit status, standard output, error stream, CSV files and JUnit
# report byte for byte; a cut or corrupt recording is refused with the documented error after
# what came before it is judged, and with another profile as a live run with it; a recording
# to a full disk lets the session go on.
#   record_check.sh "TOOL" SESSION...   (run from the source folder; TOOL may start with an
#   emulator, the words in one argument)
set -euo pipefail
read -ra tool <<<"$1"
shift
dir=$(mktemp -d /tmp/orvelt-record-check-XXXXXX)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# Runs the tool, keeping out, err and the exit status under $dir/$1.
run() {
  local name=$1
  shift
  mkdir -p "$dir/$name"
  local rc=0
  "${tool[@]}" "$@" >"$dir/$name/out" 2>"$dir/$name/err" || rc=$?
  echo "$rc" >"$dir/$name/rc"
}

# Compares two runs' exit status, output and errors, and the named files or folders in them.
same() {
  local a=$1 b=$2 what=$3
  shift 3
  for part in rc out err "$@"; do
    diff -r "$dir/$a/$part" "$dir/$b/$part" >"$dir/diff" || fail "$what: $part differs:$(printf '\n')$(head -20 "$dir/diff")"
  done
}

for session in "$@"; do
  name=$(basename "$session" .session)
  run "$name.live" --record "$dir/$name.orvrec" "$session"
  run "$name.check" check "$dir/$name.orvrec"
  same "$name.live" "$name.check" "$name: text"
  run "$name.live-json" --json --csv "$dir/$name.live-json/csv" --junit "$dir/$name.live-json/junit.xml" "$session"
  run "$name.check-json" check --json --csv "$dir/$name.check-json/csv" --junit "$dir/$name.check-json/junit.xml" "$dir/$name.orvrec"
  same "$name.live-json" "$name.check-json" "$name: JSON, CSV and JUnit" csv junit.xml
  # Judged again with another profile: what a live run with that profile gives.
  run "$name.live-hifi" --profile cts-hifi "$session"
  run "$name.check-hifi" check --profile cts-hifi "$dir/$name.orvrec"
  same "$name.live-hifi" "$name.check-hifi" "$name: another profile"
  # Recording changes nothing of the live run.
  run "$name.plain" "$session"
  same "$name.plain" "$name.live" "$name: the live run with --record"
done

# Damaged recordings of the last session: the documented error (exit 2) after the judgement of
# what came before.
last=$dir/$name.orvrec
size=$(stat -c %s "$last")
for tenth in 1 2 3 4 5 6 7 8 9; do
  head -c $((size * tenth / 10)) "$last" >"$dir/cut.orvrec"
  run cut check "$dir/cut.orvrec"
  [ "$(cat "$dir/cut/rc")" = 2 ] || fail "cut at $tenth/10: exit $(cat "$dir/cut/rc"), expected 2"
  grep -q "^$dir/cut.orvrec: truncated at offset [0-9]*: " "$dir/cut/err" ||
    grep -q "info record" "$dir/cut/err" || fail "cut at $tenth/10: $(cat "$dir/cut/err")"
  if ! grep -q "info record" "$dir/cut/err"; then
    grep -q "^summary at t=" "$dir/cut/out" || fail "cut at $tenth/10: nothing judged"
  fi
done
cp "$last" "$dir/flipped.orvrec"
printf '\xff' | dd of="$dir/flipped.orvrec" bs=1 seek=$((size / 2)) conv=notrunc status=none
run flipped check "$dir/flipped.orvrec"
[ "$(cat "$dir/flipped/rc")" = 2 ] || fail "flipped byte: exit $(cat "$dir/flipped/rc")"
grep -q "^$dir/flipped.orvrec: corrupt at offset [0-9]*: the frame's checksum does not match; what came before it is judged" "$dir/flipped/err" ||
  fail "flipped byte: $(cat "$dir/flipped/err")"
grep -q "^summary at t=" "$dir/flipped/out" || fail "flipped byte: nothing judged"
run not-one check "$1"
[ "$(cat "$dir/not-one/rc")" = 2 ] && grep -qx "orvelt-sim: $1: not an ORVELT recording (no recording header at offset 0)" "$dir/not-one/err" ||
  fail "not a recording: $(cat "$dir/not-one/rc") $(cat "$dir/not-one/err")"

# A full disk: the session goes on and gives its output, the error is on the first line of
# the error stream, and the exit status (3) says the recording is incomplete.
run full --record /dev/full "$1"
first=$(basename "$1" .session)
[ "$(cat "$dir/full/rc")" = 3 ] || fail "full disk: exit $(cat "$dir/full/rc"), expected 3"
head -1 "$dir/full/err" | grep -qx "orvelt-sim: --record: cannot write /dev/full at offset 0: No space left on device; the recording is incomplete, the session goes on" ||
  fail "full disk: $(cat "$dir/full/err")"
diff "$dir/$first.plain/out" "$dir/full/out" >/dev/null || fail "full disk: the session's output differs"

[ "$failed" = 0 ] && echo "recordings of $# sessions: live and offline alike"
exit "$failed"
