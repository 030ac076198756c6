#!/usr/bin/env bash
# orvelt-sim where its streams fail and when it is interrupted: standard output full or
# closed (an error and exit 1, not a silent 0), standard input that cannot be read (its
# reason), a --csv FIFO (refused at once: "not a regular file", exit 1, the summary and JUnit
# still written), SIGINT mid-session (the session stops, its JUnit says it
# was interrupted, exit 130).
#   streams_and_signals.sh TOOL...   (TOOL may start with an emulator)
set -euo pipefail
tool=("$@")
dir=$(mktemp -d /tmp/orvelt-streams-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# expect_exit WANT COMMAND...: runs it, stderr to $dir/err, and checks the status.
expect_exit() {
  local want=$1 rc=0
  shift
  "$@" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "$* exited $rc, not $want: $(cat "$dir/err")"
}

for flags in "" "--json"; do
  # shellcheck disable=SC2086
  expect_exit 1 "${tool[@]}" $flags examples/accel.session >/dev/full
  grep -q "^orvelt-sim: cannot write standard output: No space left on device$" "$dir/err" ||
    fail "full stdout ($flags): $(cat "$dir/err")"
  # shellcheck disable=SC2086
  expect_exit 1 "${tool[@]}" $flags examples/accel.session >&-
  grep -q "^orvelt-sim: cannot write standard output: Bad file descriptor$" "$dir/err" ||
    fail "closed stdout ($flags): $(cat "$dir/err")"
done

expect_exit 2 "${tool[@]}" </
grep -q "^orvelt-sim: cannot read <stdin>: Is a directory$" "$dir/err" || fail "$(cat "$dir/err")"

# A FIFO where a CSV file should be: refused at once (not waited on, nothing written to it),
# "not a regular file", exit 1, the summary and JUnit still written.
mkdir "$dir/csv"
mkfifo "$dir/csv/accel.csv"
printf 'configure accel 400\nrun 60s\n' >"$dir/long.session"
expect_exit 1 timeout 60 "${tool[@]}" -q --csv "$dir/csv" --junit "$dir/fifo.xml" \
  "$dir/long.session" >"$dir/out"
grep -q "accel.csv: cannot open the CSV file: not a regular file" "$dir/err" || fail "FIFO: $(cat "$dir/err")"
grep -q "rows not written" "$dir/err" || fail "FIFO count: $(cat "$dir/err")"
grep -q "^summary at t=60.000 s" "$dir/out" || fail "no summary after the FIFO: $(cat "$dir/out")"
[ -s "$dir/fifo.xml" ] || fail "no JUnit after the FIFO"

# SIGINT during a long run: the session stops, what it has is written, exit 130.
printf 'configure accel 400\nrun 100h\ninfo\n' >"$dir/endless.session"
rc=0
"${tool[@]}" -q --junit "$dir/int.xml" "$dir/endless.session" >"$dir/out" 2>"$dir/err" &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid" || rc=$?
[ "$rc" -eq 130 ] || fail "SIGINT: exit $rc: $(cat "$dir/err")"
grep -q "run: interrupted at t=" "$dir/err" || fail "SIGINT: $(cat "$dir/err")"
grep -q "interrupted by SIGINT: the session stopped here" "$dir/err" || fail "$(cat "$dir/err")"
grep -q "^summary at t=" "$dir/out" || fail "no summary after SIGINT"
grep -q "interrupted by SIGINT" "$dir/int.xml" || fail "the JUnit report: $(cat "$dir/int.xml")"
! grep -q "GET_TESTAPP_INFO" "$dir/out" || fail "a line after the interrupt ran"
echo "streams and signals: ok"
