#!/usr/bin/env bash
# orvelt-sim shrink through the tool: a failed cell of the battery (--failed-dir) and a sweep's
# failed cell (its seed read from its header) shrunk to sessions that fail the same way when
# rerun; a recording shrunk; what is refused.
#   shrink_cli.sh TOOL   (from the source folder)
set -euo pipefail
tool=$1
dir=$(mktemp -d /tmp/orvelt-shrink-cli-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
expect_exit() {
  local want=$1 rc=0
  shift
  "$tool" "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "$* exited $rc, not $want: $(head -c 2000 "$dir/out" "$dir/err")"
}
commands() { grep -cv '^\s*\(#\|$\)' "$1"; }

# The battery's failed cell: the gyroscope leaving out 10% of its readings.
expect_exit 1 suite --sensors gyro --only 'gyro/rate/400hz' --setup "sensor gyro drop 10%" \
  --failed-dir "$dir/failed"
cell="$dir/failed/gyro/rate/400hz.session"
expect_exit 0 shrink "$cell" --keep "gyro event-gap" -o "$dir/cell.session"
grep -q "^orvelt-sim shrink: [0-9]* of [0-9]* lines keep 'gyro event-gap', in [0-9]* runs: $dir/cell.session$" \
  "$dir/err" || fail "the summary line: $(cat "$dir/err")"
head -1 "$dir/cell.session" | grep -q "^# shrunk by orvelt-sim shrink from $cell: keeps 'gyro event-gap'$" ||
  fail "header: $(cat "$dir/cell.session")"
grep -qx 'sensor gyro drop 10%' "$dir/cell.session" || fail "the drops went: $(cat "$dir/cell.session")"
[ "$(commands "$dir/cell.session")" -lt "$(commands "$cell")" ] || fail "not smaller: $(cat "$dir/cell.session")"
expect_exit 1 "$dir/cell.session"
grep -q "check FAILED gyro event-gap" "$dir/out" || fail "the shrunk cell does not fail event-gap: $(cat "$dir/out")"
# Shrinking the result again keeps it as it is.
expect_exit 0 shrink "$dir/cell.session" --keep "gyro event-gap"
[ "$(grep -v '^#' "$dir/out")" = "$(grep -v '^#' "$dir/cell.session")" ] || fail "shrunk again: $(cat "$dir/out")"

# A sweep's failed cell is headed by how to rerun it: its seed is the shrink's.
cat >"$dir/seed.session" <<'SESSION'
# sweep cell sensor=prox/seed=3: failed
# rerun: orvelt-sim --seed 3 seed=3.session
configure prox 0
run 30s
info
expect changes prox == 0
SESSION
expect_exit 0 shrink "$dir/seed.session"
grep -q '^# rerun: orvelt-sim --seed 3 ' "$dir/out" || fail "the seed: $(cat "$dir/out")"
grep -q '^configure prox' "$dir/out" && ! grep -q '^info' "$dir/out" || fail "$(cat "$dir/out")"

# A recording: its lines and its sensors fed from what it received.
printf 'info\nconfigure accel 50 100ms\nrun 3s\nexpect samples accel < 100\n' >"$dir/rec.session"
"$tool" -q --record "$dir/rec.orvrec" "$dir/rec.session" >/dev/null 2>&1 || true
expect_exit 0 shrink "$dir/rec.orvrec"
grep -q "keeps 'expect samples accel < 100'" "$dir/out" && ! grep -q '^info' "$dir/out" ||
  fail "recording: $(cat "$dir/out")"

# Refused: a session that passes, a kept failure it does not have, the output over the input.
printf 'info\nexpect napp_version 1\n' >"$dir/passes.session"
expect_exit 2 shrink "$dir/passes.session"
grep -q "does not fail: there is nothing to keep" "$dir/err" || fail "$(cat "$dir/err")"
expect_exit 2 shrink "$cell" --keep "accel jitter"
grep -q "does not fail as 'accel jitter'; its first failure is '" "$dir/err" || fail "$(cat "$dir/err")"
expect_exit 2 shrink "$cell" -o "$cell"
expect_exit 2 shrink "$dir/none.session"
echo "shrink_cli: all passed"
