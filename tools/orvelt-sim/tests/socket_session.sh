#!/usr/bin/env bash
# Runs one example session over the daemon-socket link against a fresh `orvelt-sim serve`, and
# checks the exit status, the summary (the device link's: what the host received) and, where
# given, the error messages. Left out of the comparison: rows of on-change sensors (when they
# change depends on how long after the server's start the session began) and the timing and
# value lines under each row (real time, and signals on the server's clock).
#   socket_session.sh SERVE_TOOL "CLIENT_TOOL [EMULATOR...]" SESSION EXIT SUMMARY [ERRORS]
# (run from the source folder, so that messages name examples/<name>.session)
set -euo pipefail
serve_tool=$1
read -r -a client <<<"$2"
session=$3
expected_exit=$4
summary=$5
errors=${6:-}
dir=$(mktemp -d /tmp/orvelt-socket-session-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $session over the socket: $*" >&2; exit 1; }

"$serve_tool" serve --socket "$dir/chre" 2>"$dir/serve.log" &
server=$!
for _ in $(seq 200); do
  grep -qs "serving ORVELT" "$dir/serve.log" && break
  kill -0 "$server" 2>/dev/null || fail "serve exited: $(cat "$dir/serve.log")"
  sleep 0.05
done

rc=0
"${client[@]}" --link "chre-socket:$dir/chre" --quiet "$session" >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" -eq "$expected_exit" ] ||
  fail "exit status $rc, expected $expected_exit$(printf '\n%s\n%s' "$(cat "$dir/out")" "$(cat "$dir/err")")"
head -2 "$dir/out" | grep -q '^nanoapp 0x2054415256000040 version 0, enabled (ORVELT)$' ||
  fail "no hub info and nanoapp list first: $(head -3 "$dir/out")"
# The summary without its time (the device's clock) and without on-change rows.
strip() {
  sed -n '/^summary at t=/,$p' "$1" | tail -n +2 | grep -v -e ' on change$' -e '^    [^c]' || true
}
sed -n '/^summary at t=/,$p' "$dir/out" | grep -q . || fail "no summary: $(cat "$dir/out")"
if ! diff <(strip "$summary") <(strip "$dir/out") >"$dir/diff"; then
  fail "the summary differs from $summary:$(printf '\n')$(cat "$dir/diff")"
fi
if [ -n "$errors" ] && ! diff "$errors" "$dir/err" >"$dir/diff"; then
  fail "the errors differ from $errors:$(printf '\n')$(cat "$dir/diff")"
fi
kill -TERM "$server"
wait "$server" || fail "serve exited $? on SIGTERM"
server=""
echo "$session over the socket: ok"
