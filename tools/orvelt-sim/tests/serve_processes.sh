#!/usr/bin/env bash
# orvelt-sim serve as its own process: clients written from the wire facts alone talk to it,
# one alone and several at once; a second server refuses a live server's path; SIGTERM, SIGINT,
# SIGHUP and SIGQUIT stop it cleanly and remove the socket; a stale socket left by a killed
# server is replaced; the socket's mode is 0660 whatever the umask.
#   serve_processes.sh CLIENT.py TOOL...   (TOOL may start with an emulator, e.g. qemu-arm)
set -euo pipefail
client=$1
shift
tool=("$@")
dir=$(mktemp -d /tmp/orvelt-serve-XXXXXX)
server=""
trap '[ -n "$server" ] && kill -KILL "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# start_server EXTRA...: starts serve on $dir/chre and waits until it says it serves (a stale
# socket may already stand at the path).
starts=0
start_server() {
  "${tool[@]}" serve --socket "$dir/chre" "$@" 2>>"$dir/log" &
  server=$!
  starts=$((starts + 1))
  for _ in $(seq 200); do
    [ "$(grep -c "serving ORVELT" "$dir/log")" -ge "$starts" ] && return 0
    kill -0 "$server" 2>/dev/null || fail "serve exited early: $(cat "$dir/log")"
    sleep 0.05
  done
  fail "serve did not start: $(cat "$dir/log")"
}

# stop_server SIGNAL: the server must exit 0 and take its socket with it.
stop_server() {
  kill "-$1" "$server"
  local rc=0
  wait "$server" || rc=$?
  server=""
  [ "$rc" -eq 0 ] || fail "serve exited $rc on SIG$1"
  [ ! -e "$dir/chre" ] || fail "the socket outlived serve (SIG$1)"
  grep -q "stopped: " "$dir/log" || fail "no closing line in the log"
}

umask 000
start_server --speed 10
umask 022
[ "$(stat -c %a "$dir/chre")" = 660 ] || fail "socket mode $(stat -c %a "$dir/chre")"
/usr/bin/python3 "$client" "$dir/chre" 3 || fail "the independent client"
# Several clients at once, from another process: the limit, bad packets, routing, leaving.
/usr/bin/python3 "$(dirname "$client")/serve_clients.py" "$dir/chre" || fail "several clients"
for line in "refused a client: already serving 4 clients" "that is not a valid MessageContainer" \
    "union type 42, unknown here" "which no loaded nanoapp has" "broadcast is no sender" \
    "disconnected, leaving packets unread"; do
  grep -q "$line" "$dir/log" || fail "no log line with '$line': $(cat "$dir/log")"
done

rc=0
"${tool[@]}" serve --socket "$dir/chre" 2>"$dir/second" || rc=$?
[ "$rc" -eq 2 ] || fail "a second server on a live path exited $rc"
grep -q "a server already answers on" "$dir/second" || fail "$(cat "$dir/second")"
[ -S "$dir/chre" ] || fail "the second server touched the live socket"
stop_server TERM

start_server --socket-mode 0600
[ "$(stat -c %a "$dir/chre")" = 600 ] || fail "--socket-mode 0600 gave $(stat -c %a "$dir/chre")"
stop_server INT
# --idle-timeout: a client that never sends loses its slot, with a line in the log.
start_server --idle-timeout 0.3
/usr/bin/python3 - "$dir/chre" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(sys.argv[1])
s.settimeout(5)
assert s.recv(4096) == b"", "the idle client was not disconnected"
PY
grep -q "idle for 0.[3-9] s (the limit is 0.3 s): disconnected, its slot freed" "$dir/log" ||
  fail "no idle line: $(cat "$dir/log")"
stop_server TERM
# A closed terminal and Ctrl-\ end it as cleanly.
for signal in HUP QUIT; do
  start_server
  stop_server "$signal"
done

# A killed server leaves its socket; the next one replaces it.
start_server
kill -KILL "$server"
wait "$server" || true
server=""
[ -S "$dir/chre" ] || fail "no stale socket after SIGKILL"
start_server --speed 10
grep -q "removed the stale socket" "$dir/log" || fail "the stale socket was not reported"
/usr/bin/python3 "$client" "$dir/chre" 1 || fail "the independent client after a restart"
stop_server TERM

# A regular file at the path is never replaced.
echo keep > "$dir/chre"
rc=0
"${tool[@]}" serve --socket "$dir/chre" 2>"$dir/regular" || rc=$?
[ "$rc" -eq 2 ] && grep -q "is not a socket" "$dir/regular" || fail "regular file: $rc"
[ "$(cat "$dir/chre")" = keep ] || fail "the regular file changed"
echo "serve across processes: ok"
