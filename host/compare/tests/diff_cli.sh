#!/usr/bin/env bash
# orvelt-sim diff through the tool: a session file, a recording of it, and serve's recording of
# what its client sent (fed back as raw commands); the text, --ignore, --json and the exit
# codes of bad input.
#   diff_cli.sh TOOL PRODUCT.so REBUILT.so CHANGED_BYTE.so   (from the source folder)
set -euo pipefail
tool=$1 product=$2 rebuilt=$3 changed=$4
dir=$(mktemp -d /tmp/orvelt-diff-cli-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server"; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
expect_exit() {
  local want=$1 rc=0
  shift
  "$tool" "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "$* exited $rc, not $want: $(head -c 2000 "$dir/out" "$dir/err")"
}

expect_exit 0 diff "$product" "$rebuilt" examples/accel.session
grep -q '^the builds agree: 22 messages, byte for byte$' "$dir/out" || fail "$(cat "$dir/out")"

expect_exit 1 diff "$product" "$changed" examples/accel.session
first='first difference: t=0.000000000 message 0 (NAPP_CMD_GET_TESTAPP_INFO_V01) offset 4 (napp_version): A 0x01, B 0x02; 1 byte(s) differ'
[ "$(sed -n 1p "$dir/out")" = "$first" ] || fail "first line: $(cat "$dir/out")"
[ "$(sed -n 2p "$dir/out")" = "  after examples/accel.session:4: info" ] || fail "line: $(cat "$dir/out")"
[ "$(sed -n 3p "$dir/out")" = "1 difference(s); A sent 22 messages, B 22" ] || fail "count: $(cat "$dir/out")"
expect_exit 0 diff "$product" "$changed" examples/accel.session --ignore napp_version

expect_exit 1 diff --json "$product" "$changed" examples/accel.session
/usr/bin/python3 - "$dir/out" <<'PY' || fail "JSON: $(cat "$dir/out")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["kind"] == "diff" and d["equal"] is False and d["differences"] == 1, d
m = d["listed"][0]
assert m["side"] == "both" and m["typeA"] == 0x10002 and m["bytesDiffering"] == 1, m
assert m["bytes"] == [{"offset": 4, "field": "napp_version", "a": 1, "b": 2}], m
PY

# A recording of the session: its lines, its sensors fed from what it received.
"$tool" -q --record "$dir/accel.orvrec" examples/accel.session >/dev/null
expect_exit 0 diff "$product" "$rebuilt" "$dir/accel.orvrec"
expect_exit 1 diff "$product" "$changed" "$dir/accel.orvrec"
grep -q "^  after $dir/accel.orvrec:[0-9]*: info$" "$dir/out" || fail "recording: $(cat "$dir/out")"

# serve's recording has no lines: its client's commands come back as raw lines at their times.
"$tool" serve --socket "$dir/chre" --record "$dir/serve.orvrec" 2>"$dir/serve.log" &
server=$!
for _ in $(seq 200); do
  grep -qs "serving ORVELT" "$dir/serve.log" && break
  kill -0 "$server" 2>/dev/null || fail "serve exited: $(cat "$dir/serve.log")"
  sleep 0.05
done
printf 'info\nconfigure accel 50 100ms\nrun 300ms\nrelease accel\n' >"$dir/client.session"
"$tool" -q --link "chre-socket:$dir/chre" "$dir/client.session" >"$dir/client.out" 2>&1 ||
  fail "client: $(cat "$dir/client.out")"
kill -TERM "$server"
wait "$server" || fail "serve: $(cat "$dir/serve.log")"
server=""
expect_exit 0 diff "$product" "$rebuilt" "$dir/serve.orvrec"
expect_exit 1 diff "$product" "$changed" "$dir/serve.orvrec"
grep -q "offset 4 (napp_version)" "$dir/out" || fail "serve recording: $(cat "$dir/out")"

# Bad input: exit 2, the reason named.
expect_exit 2 diff "$product" "$rebuilt" "$dir/none.session"
grep -q "cannot read $dir/none.session" "$dir/err" || fail "$(cat "$dir/err")"
expect_exit 2 diff "$product" "$rebuilt" examples/accel.session --ignore "build stamp"
printf 'not an ELF' >"$dir/bad.so"
expect_exit 2 diff "$product" "$dir/bad.so" examples/accel.session
grep -q "^orvelt-sim diff: B ($dir/bad.so)" "$dir/err" || fail "$(cat "$dir/err")"
head -c 40 "$dir/accel.orvrec" >"$dir/cut.orvrec"
expect_exit 2 diff "$product" "$rebuilt" "$dir/cut.orvrec"
echo "diff_cli: all passed"
