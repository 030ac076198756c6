#!/usr/bin/env bash
# A session over the daemon-socket link against `orvelt-sim serve`, both recording: the
# client's recording judged offline gives the live client's exit status, output and errors
# byte for byte, and the server's recording of what its client was sent is judged too.
#   socket_record.sh SERVE_TOOL "CLIENT_TOOL [EMULATOR...]" SESSION   (from the source folder)
set -euo pipefail
serve_tool=$1
read -r -a client <<<"$2"
session=$3
dir=$(mktemp -d /tmp/orvelt-socket-record-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $session recorded over the socket: $*" >&2; exit 1; }

"$serve_tool" serve --socket "$dir/chre" --record "$dir/serve.orvrec" 2>"$dir/serve.log" &
server=$!
for _ in $(seq 200); do
  grep -qs "serving ORVELT" "$dir/serve.log" && break
  kill -0 "$server" 2>/dev/null || fail "serve exited: $(cat "$dir/serve.log")"
  sleep 0.05
done
rc=0
"${client[@]}" --link "chre-socket:$dir/chre" --record "$dir/client.orvrec" "$session" \
  >"$dir/live.out" 2>"$dir/live.err" || rc=$?
kill -TERM "$server"
serve_rc=0
wait "$server" || serve_rc=$?
server=""
[ "$serve_rc" = 0 ] || fail "serve exited $serve_rc: $(cat "$dir/serve.log")"
grep -q "^summary at t=" "$dir/live.out" || fail "no live summary: $(cat "$dir/live.out" "$dir/live.err")"

check_rc=0
"${client[@]}" check "$dir/client.orvrec" >"$dir/check.out" 2>"$dir/check.err" || check_rc=$?
[ "$check_rc" = "$rc" ] || fail "check exited $check_rc, the live session $rc"
diff "$dir/live.out" "$dir/check.out" >"$dir/diff" || fail "the output differs:$(printf '\n')$(head -20 "$dir/diff")"
diff "$dir/live.err" "$dir/check.err" >"$dir/diff" || fail "the errors differ:$(printf '\n')$(head -20 "$dir/diff")"

# The server's recording: every batch the client received was sent, so check counts at least
# as many samples of each sensor as the client did.
serve_out=$("$serve_tool" check -q "$dir/serve.orvrec") || fail "check of serve's recording: $serve_out"
received() { sed -n '/^summary at t=/,$p' | awk '$1 == "accel" { print $3 }'; }
live=$(received <"$dir/live.out")
served=$(received <<<"$serve_out")
[ -n "$live" ] && [ -n "$served" ] && [ "$served" -ge "$live" ] ||
  fail "serve's recording has $served accel samples, the client received $live:$(printf '\n')$serve_out"
echo "$session recorded over the socket: live and offline alike"
