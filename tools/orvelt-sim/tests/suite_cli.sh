#!/usr/bin/env bash
# orvelt-sim suite through the tool: the whole battery passes on the simulator; an imperfect
# sensor fails its cells, whose session files rerun alone and fail again; the JUnit report has
# a case per cell and check; bad choices exit 2; a few cells over the socket against serve
# (in real time: about 7 s).
#   suite_cli.sh TOOL
set -euo pipefail
tool=$1
dir=$(mktemp -d /tmp/orvelt-suite-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server"; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# expect_exit CODE ARGS...: runs the tool, output in $dir/out and $dir/err.
expect_exit() {
  local want=$1 rc=0
  shift
  "$tool" "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "$* exited $rc, not $want: $(head -c 2000 "$dir/out" "$dir/err")"
}

expect_exit 0 suite
[ "$(tail -1 "$dir/out")" = "93 cells: 93 passed, 0 failed" ] || fail "totals: $(tail -1 "$dir/out")"

# The whole battery again under the framework's other timings: every batch at its window's
# end, every release dropping what is pending.
timing=()
for sensor in accel gyro mag baro prox any-motion no-motion accel-uncal gyro-uncal mag-uncal; do
  timing+=(--setup "sensor $sensor deliver at-window-end" --setup "sensor $sensor release drop-pending")
done
expect_exit 0 suite "${timing[@]}"
[ "$(tail -1 "$dir/out")" = "93 cells: 93 passed, 0 failed" ] ||
  fail "at the windows' end: $(tail -1 "$dir/out")"

expect_exit 0 suite --list
[ "$(grep -c '^[a-z-]*/' "$dir/out")" -eq 93 ] || fail "--list does not name 93 cells"
grep -q '^accel/batch/50hz-10s  .* 13.0 s  batch$' "$dir/out" || fail "--list: $(cat "$dir/out")"
grep -q '^93 cells, 1115.7 s of sensor time$' "$dir/out" || fail "no estimate: $(tail -1 "$dir/out")"
! grep -q two-clients "$dir/out" || fail "two-client cells on the simulator"

# 10% of the gyroscope's readings left out: its cells fail their event-gap checks, accel's pass.
expect_exit 1 suite --sensors gyro,accel --setup "sensor gyro drop 10%" \
  --failed-dir "$dir/failed" --junit "$dir/report.xml"
grep -q '^FAIL  gyro/rate/400hz$' "$dir/out" || fail "gyro/rate/400hz did not fail: $(cat "$dir/out")"
! grep -q '^FAIL  accel/' "$dir/out" || fail "an accel cell failed: $(cat "$dir/out")"
[ -f "$dir/failed/gyro/rate/400hz.session" ] || fail "no session file for the failed cell"
[ ! -e "$dir/failed/accel" ] || fail "session files for cells that passed"
rc=0
"$tool" "$dir/failed/gyro/rate/400hz.session" >"$dir/rerun" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "the failed cell's session reran with exit $rc: $(cat "$dir/rerun")"
grep -q '<testcase classname="gyro/rate/400hz" name="event-gap"><failure message="' "$dir/report.xml" ||
  fail "no failed JUnit case: $(head -c 2000 "$dir/report.xml")"
grep -q '<testcase classname="accel/release" name="release"/>' "$dir/report.xml" ||
  fail "no passed JUnit case for accel/release"

# A gyroscope whose steps wander by 20%: under cts-hifi every one of its cells fails, under the
# default profile none does.
expect_exit 1 suite --sensors gyro --setup "sensor gyro jitter 20%" --profile cts-hifi
[ "$(grep -c '^FAIL  gyro/' "$dir/out")" -eq 14 ] || fail "cts-hifi: $(cat "$dir/out")"
expect_exit 0 suite --sensors gyro --setup "sensor gyro jitter 20%"

# Known failures: a baseline naming them leaves only new ones in the exit status, and says
# which known ones now pass; --exclude leaves cells out.
printf '# known\ngyro/rate/*  jitter of 20%% on purpose\ngyro/release  fixed long ago\n' \
  >"$dir/baseline"
expect_exit 0 suite --sensors gyro --setup "sensor gyro jitter 20%" --profile cts-hifi \
  --only 'gyro/rate/*' --only gyro/release --exclude gyro/release --baseline "$dir/baseline"
grep -q '^FAIL  gyro/rate/400hz  (known: jitter of 20% on purpose)$' "$dir/out" ||
  fail "no known failure: $(cat "$dir/out")"
grep -q '^9 cells: 0 passed, 9 failed (9 known, 0 new)$' "$dir/out" || fail "$(cat "$dir/out")"
grep -q 'baseline:3: gyro/release matches no cell that ran' "$dir/err" || fail "$(cat "$dir/err")"
printf 'gyro/rate/400hz  known\naccel/rate/50hz  fixed since\n' >"$dir/baseline"
expect_exit 1 suite --sensors gyro,accel --setup "sensor gyro jitter 20%" --profile cts-hifi \
  --only 'gyro/rate/*' --only accel/rate/50hz --baseline "$dir/baseline" --json
grep -q '"kind":"totals","known":1,"new":8,"nowPassing":\["accel/rate/50hz"\]' "$dir/out" ||
  fail "--json totals: $(tail -1 "$dir/out")"
printf 'gyro/rate/400hz\n' >"$dir/baseline"
expect_exit 2 suite --baseline "$dir/baseline"
grep -q 'baseline:1: .* has no reason' "$dir/err" || fail "$(cat "$dir/err")"
expect_exit 2 suite --baseline "$dir/none"
expect_exit 2 suite --only 'gyro/*' --exclude 'gyro/*'

# --strict: a check not judged fails its cell (a release cell's short segment leaves some).
expect_exit 0 suite --only accel/release
expect_exit 1 suite --only accel/release --strict
grep -q 'not judged: ' "$dir/out" || fail "--strict: $(cat "$dir/out")"

# A cell's session, on its own.
expect_exit 0 suite --show accel/release
head -1 "$dir/out" | grep -qx '# orvelt-sim suite cell accel/release' || fail "--show: $(cat "$dir/out")"
"$tool" -q "$dir/out" >/dev/null || fail "accel/release's session does not pass alone"

expect_exit 2 suite --sensors temp
grep -q "no sensor 'temp' on this link" "$dir/err" || fail "temp: $(cat "$dir/err")"
expect_exit 2 suite --profile lenient
grep -q "unknown profile 'lenient'" "$dir/err" || fail "profile: $(cat "$dir/err")"
expect_exit 2 suite --only 'nothing/*'
expect_exit 2 suite --show nothing/here
expect_exit 2 suite --link chre-socket:"$dir/none"

# Over the socket, against serve: three cells pass, the two-client one among them (the last
# request wins, both clients see it), and the device link adds two-client cells.
"$tool" serve --daemon-faithful --socket "$dir/chre" 2>"$dir/serve.log" &
server=$!
for _ in $(seq 200); do
  grep -q "serving ORVELT" "$dir/serve.log" && break
  sleep 0.05
done
expect_exit 0 suite --link chre-socket:"$dir/chre" --only accel/release --only prox/release \
  --only accel/two-clients --json
[ "$(grep -c '"passed":true' "$dir/out")" -eq 3 ] || fail "over the socket: $(cat "$dir/out")"
grep -q '"the last request won each time' "$dir/out" || fail "two clients: $(cat "$dir/out")"
grep -q '^orvelt-sim suite: 3 cells, 10.6 s of sensor time, in real time$' "$dir/err" ||
  fail "no estimate: $(cat "$dir/err")"
# A configure at the default rate over a device link opens a segment too: the tool asks the
# status for the interval in force, and the stream is judged.
printf 'configure accel 0\nexpect rc 0\nrun 2s\nrelease accel\n' >"$dir/default.session"
expect_exit 0 -q --link chre-socket:"$dir/chre" "$dir/default.session"
grep -q 'note: asking the status' "$dir/out" || fail "default rate: $(cat "$dir/out")"
grep -q 'checks passed: frequency, jitter, event-gap' "$dir/out" || fail "$(cat "$dir/out")"
expect_exit 0 suite --link chre-socket:"$dir/chre" --list --sensors accel
grep -q '^accel/two-clients ' "$dir/out" || fail "no two-client cell on the device link"
echo "suite: all checks passed"
