#!/usr/bin/env bash
# The two clocks over the socket, as a user meets them: a serve whose hub is 100 ms behind fails
# the timestamp checks, saying that a constant delay and an offset cannot be told apart, and
# passes with --clock-offset auto, which says what delay it may hide; a serve
# at 10x speed fails with auto too, its drift said to be no clock offset.
#   socket_clocks.sh TOOL
set -euo pipefail
tool=$1
dir=$(mktemp -d /tmp/orvelt-socket-clocks-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
printf 'configure accel 50 100ms\nrun 2s\nrelease accel\n' >"$dir/session"

serve() {
  [ -n "$server" ] && kill "$server" && wait "$server" 2>/dev/null || true
  rm -f "$dir/chre"
  "$tool" serve --daemon-faithful --socket "$dir/chre" "$@" 2>"$dir/serve.log" &
  server=$!
  for _ in $(seq 100); do [ -S "$dir/chre" ] && return; sleep 0.05; done
  echo "FAILED: serve $* did not start: $(cat "$dir/serve.log")" >&2
  exit 1
}

# client EXPECTED_EXIT PATTERN [options]: the session's exit status and a line of its output.
client() {
  local want=$1 pattern=$2
  shift 2
  local got=0
  "$tool" --quiet --link "chre-socket:$dir/chre" "$@" "$dir/session" >"$dir/out" 2>&1 || got=$?
  if [ "$got" != "$want" ] || ! grep -q -e "$pattern" "$dir/out"; then
    echo "FAILED: client $* exited $got (expected $want) or said no '$pattern':" >&2
    cat "$dir/out" >&2
    exit 1
  fi
}

serve --clock-offset 100ms
# The time sync is logged once the hub's first request is answered, which may come just after
# the socket appears.
synced=""
for _ in $(seq 100); do
  grep -q "time sync: host time minus hub time estimated at" "$dir/serve.log" && synced=1 && break
  sleep 0.05
done
[ -n "$synced" ] || { echo "FAILED: serve logged no time sync: $(cat "$dir/serve.log")" >&2; exit 1; }
# A hub behind looks like a constant delay over the socket: nothing received tells them
# apart, and the checks say so rather than blame the clocks.
client 1 "every sample at least 10[0-3] ms old: a constant delay, the sensor's or an offset"
client 1 "clock: hub behind host by at most 10[0-3]\.[0-9] ms"
client 0 "sample times corrected by" --clock-offset auto
client 0 "passes only because of --clock-offset auto's estimate of 10[0-3] ms" --clock-offset auto
# A hub ahead stamps samples after their receipt: evidence that the clocks differ.
serve --clock-offset -100ms
client 1 "differ by about 10[0-3] ms (hub ahead of host), as samples stamped after their receipt show"
serve --speed 10
client 1 "no clock offset" --clock-offset auto
echo "clocks over the socket: 6 passed, 0 failed"
