#!/usr/bin/env bash
# A session over the daemon-socket link against `orvelt-sim serve`, both recording: the
# client's recording judged offline gives the live client's exit status, output and errors
# byte for byte, and the server's recording of what its client was sent is judged too. Then a
# gyroscope stream from the server's recording, fed to the simulator's gyroscope at the rate
# it was recorded at, gives the values the client received, in the same order, at the same
# times after the first.
#   socket_record.sh SERVE_TOOL "CLIENT_TOOL [EMULATOR...]" SESSION   (from the source folder)
set -euo pipefail
serve_tool=$1
read -r -a client <<<"$2"
session=$3
dir=$(mktemp -d /tmp/orvelt-socket-record-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $session recorded over the socket: $*" >&2; exit 1; }

"$serve_tool" serve --daemon-faithful --socket "$dir/chre" --record "$dir/serve.orvrec" 2>"$dir/serve.log" &
server=$!
for _ in $(seq 200); do
  grep -qs "serving ORVELT" "$dir/serve.log" && break
  kill -0 "$server" 2>/dev/null || fail "serve exited: $(cat "$dir/serve.log")"
  sleep 0.05
done
rc=0
"${client[@]}" --link "chre-socket:$dir/chre" --record "$dir/client.orvrec" "$session" \
  >"$dir/live.out" 2>"$dir/live.err" || rc=$?
# The gyroscope at 100 Hz, for the feed below.
printf 'configure gyro 100 50ms\nenable\nrun 1s\nrelease gyro\n' >"$dir/gyro.session"
"${client[@]}" --link "chre-socket:$dir/chre" --quiet --csv "$dir/live-csv" "$dir/gyro.session" \
  >"$dir/gyro.out" 2>&1 || fail "the gyroscope session: $(cat "$dir/gyro.out")"
kill -TERM "$server"
serve_rc=0
wait "$server" || serve_rc=$?
server=""
[ "$serve_rc" = 0 ] || fail "serve exited $serve_rc: $(cat "$dir/serve.log")"
grep -q "^summary at t=" "$dir/live.out" || fail "no live summary: $(cat "$dir/live.out" "$dir/live.err")"

check_rc=0
"${client[@]}" check "$dir/client.orvrec" >"$dir/check.out" 2>"$dir/check.err" || check_rc=$?
[ "$check_rc" = "$rc" ] || fail "check exited $check_rc, the live session $rc"
# The summary's own time is the link's clock when it was made: over a real-time link run under
# an emulator the replay can read it a millisecond later (the release at the end follows it), so
# that line's time may differ by 2 ms at most; every other line is compared to the byte.
summary_at() { sed -n 's/^summary at t=\([0-9.]*\) s$/\1/p' "$1"; }
awk -v a="$(summary_at "$dir/live.out")" -v b="$(summary_at "$dir/check.out")" \
  'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= 0.002 && d >= -0.002) }' ||
  fail "the summaries' times differ: $(summary_at "$dir/live.out") live, $(summary_at "$dir/check.out") checked"
without_time() { sed 's/^summary at t=[0-9.]* s$/summary at t=(compared above)/' "$1"; }
diff <(without_time "$dir/live.out") <(without_time "$dir/check.out") >"$dir/diff" ||
  fail "the output differs:$(printf '\n')$(head -20 "$dir/diff")"
diff "$dir/live.err" "$dir/check.err" >"$dir/diff" || fail "the errors differ:$(printf '\n')$(head -20 "$dir/diff")"

# The server's recording: every batch the client received was sent, so check counts at least
# as many samples of each sensor as the client did.
serve_out=$("$serve_tool" check -q "$dir/serve.orvrec") || fail "check of serve's recording: $serve_out"
received() { sed -n '/^summary at t=/,$p' | awk '$1 == "accel" { print $3 }'; }
live=$(received <"$dir/live.out")
served=$(received <<<"$serve_out")
[ -n "$live" ] && [ -n "$served" ] && [ "$served" -ge "$live" ] ||
  fail "serve's recording has $served accel samples, the client received $live:$(printf '\n')$serve_out"

# Time since the first sample, and the values.
relative() { awk -F, 'NR == 2 { t0 = $1 } NR > 1 { print $1 - t0 "," $3 "," $4 "," $5 }' "$1"; }
printf 'sensor gyro feed %s stop\nconfigure gyro 100 50ms\nenable\nrun 3s\n' "$dir/serve.orvrec" \
  >"$dir/fed.session"
"$serve_tool" --quiet --csv "$dir/fed-csv" "$dir/fed.session" >"$dir/fed.out" 2>&1 ||
  fail "the fed session: $(cat "$dir/fed.out")"
rows=$(($(wc -l <"$dir/live-csv/gyro.csv") - 1))
[ "$rows" -ge 90 ] || fail "the client received $rows gyroscope samples"
diff <(relative "$dir/live-csv/gyro.csv") <(relative "$dir/fed-csv/gyro.csv") >"$dir/diff" ||
  fail "the fed gyroscope differs from what the client received:$(printf '\n')$(head "$dir/diff")"
echo "$session recorded over the socket: live and offline alike; $rows gyroscope samples fed back"
