#!/usr/bin/env bash
# SIGINT while the tool waits for its next line from a pipe stops the session at once, with its
# summary and JUnit written and exit 130 (it waited until a line came).
#   pipe_interrupt.sh TOOL
set -uo pipefail
tool=$1
dir=$(mktemp -d /tmp/orvelt-pipe-interrupt-XXXXXX)
trap 'exec 3>&-; rm -rf "$dir"' EXIT
mkfifo "$dir/lines"
"$tool" --junit "$dir/report.xml" - <"$dir/lines" >"$dir/out" 2>&1 &
tool_pid=$!
exec 3>"$dir/lines"  # a writer that never writes a line, held open
printf 'info\n' >&3
sleep 0.5  # the line run, the tool waiting for the next (its output waits in its buffer)
kill -INT "$tool_pid"
status=0
for _ in $(seq 100); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$tool_pid" 2>/dev/null; then
  kill -KILL "$tool_pid"
  echo "FAILED: the tool still waited for a line 5 s after SIGINT" >&2
  exit 1
fi
wait "$tool_pid" || status=$?
[ "$status" -eq 130 ] || { echo "FAILED: exit $status, not 130: $(cat "$dir/out")" >&2; exit 1; }
grep -q "interrupted by SIGINT" "$dir/out" && grep -q "^summary at" "$dir/out" ||
  { echo "FAILED: no interruption or summary: $(cat "$dir/out")" >&2; exit 1; }
[ -s "$dir/report.xml" ] || { echo "FAILED: no JUnit report" >&2; exit 1; }
echo "SIGINT on a pipe stops the session at once"
