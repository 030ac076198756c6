#!/usr/bin/env bash
# orvelt-sim load, unload and nanoapps against a fresh `orvelt-sim serve`: with --allow-load the
# nanoapp is replaced in fragments of 30 KiB and of 1 KiB with a session working before and
# after, an unload leaves no ORVELT for a session (exit 2), and a file that is no nanoapp is
# refused before anything is sent; without it every load and unload is refused.
#   load_unload.sh SERVE_TOOL "CLIENT_TOOL [EMULATOR...]" NANOAPP
set -euo pipefail
serve_tool=$1
read -r -a client <<<"$2"
dir=$(mktemp -d /tmp/orvelt-load-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
# The nanoapp at a short path of its own: a session's notes cut long words short, and where the
# build tree lies is not this test's to choose.
nanoapp=$dir/orvelt.so
cp "$3" "$nanoapp"
fail() { echo "FAILED: $*" >&2; echo "--- serve's log:" >&2; cat "$dir/serve.log" >&2; exit 1; }

start() {
  rm -f "$dir/chre"
  "$serve_tool" serve --daemon-faithful --socket "$dir/chre" "$@" 2>"$dir/serve.log" &
  server=$!
  for _ in $(seq 200); do
    grep -qs "serving ORVELT" "$dir/serve.log" && return 0
    kill -0 "$server" 2>/dev/null || fail "serve exited: $(cat "$dir/serve.log")"
    sleep 0.05
  done
  fail "serve did not start"
}
stop() { kill -TERM "$server"; wait "$server" || true; server=""; }

# tool EXIT ARGS...: runs the client with the link and a generous timeout, expecting EXIT.
tool() {
  local want=$1 rc=0
  shift
  "${client[@]}" "$@" --link "chre-socket:$dir/chre" --timeout 10 >"$dir/out" 2>"$dir/err" </dev/null ||
    rc=$?
  [ "$rc" -eq "$want" ] || fail "orvelt-sim $* exited $rc, expected $want:
$(cat "$dir/out" "$dir/err")"
}
session() {
  local want=$1 rc=0
  printf '%s\n' "info" "expect napp_version 1" "configure accel 50" "run 300ms" "expect samples accel >= 5" |
    "${client[@]}" --link "chre-socket:$dir/chre" --timeout 10 -q - >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "a session exited $rc, expected $want:
$(cat "$dir/out" "$dir/err")"
}
has() { grep -q -- "$2" "$dir/$1" || fail "no '$2' in $1:
$(cat "$dir/$1")"; }

start --allow-load
session 0
bytes=$(stat -c %s "$nanoapp")
# The hub runs one instance of an app id: a load of ORVELT while it runs is refused before a
# byte is sent, unless --replace unloads it first.
tool 1 load "$nanoapp"
has err "nanoapp 0x2054415256000040 (ORVELT) version 0 is running; the hub runs one instance of an app id: --replace unloads it first"
for size in 30720 1024; do
  tool 0 load "$nanoapp" --fragment-size "$size" --replace
  fragments=$(((bytes + size - 1) / size))
  has out "^unloaded the running nanoapp 0x2054415256000040 (ORVELT) version 0 first$"
  has out "^loaded $nanoapp: nanoapp 0x2054415256000040 (ORVELT) version 0, $bytes bytes in $fragments fragment"
  grep -q "fragment $fragments) loaded and started: $bytes bytes" "$dir/serve.log" ||
    fail "no load in $fragments fragments of $size bytes"
  session 0
done
tool 0 nanoapps
has out "^nanoapp 0x2054415256000040 (ORVELT) version 0, enabled$"

# The session verbs over the socket: 25 samples before the unload, as many after the load only
# if the fresh nanoapp forwards.
rc=0
printf '%s\n' "configure accel 50" "run 500ms" "unload" "load $nanoapp" "configure accel 50" \
  "run 500ms" "expect samples accel >= 35" |
  "${client[@]}" --link "chre-socket:$dir/chre" --timeout 10 -q - >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" -eq 0 ] || fail "a session that unloads and loads exited $rc:
$(cat "$dir/out" "$dir/err")"
has out "unloaded the nanoapp"
has out "loaded $nanoapp ([0-9]* bytes) in place of the nanoapp that ran"
# The session's load replaces the instance running: unloaded first, then loaded.
rc=0
unloads=$(grep -c "ORVELT unloaded: ended" "$dir/serve.log")
printf '%s\n' "configure accel 50" "run 300ms" "load $nanoapp" "configure accel 50" "run 500ms" \
  "expect samples accel >= 30" |
  "${client[@]}" --link "chre-socket:$dir/chre" --timeout 10 -q - >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" -eq 0 ] || fail "a session that loads over the running nanoapp exited $rc:
$(cat "$dir/out" "$dir/err")"
[ "$(grep -c "ORVELT unloaded: ended" "$dir/serve.log")" -eq $((unloads + 1)) ] ||
  fail "the session's load did not unload the running instance first"

# Not a nanoapp: refused before a byte is sent.
head -c 1000 "$nanoapp" >"$dir/truncated.so"
loads=$(grep -c ": load of" "$dir/serve.log")
for file in "$dir/truncated.so" "$0"; do
  tool 2 load "$file"
  has err "is not a loadable nanoapp: "
done
tool 0 nanoapps  # served in turn after anything the refused loads could have sent
[ "$(grep -c ": load of" "$dir/serve.log")" -eq "$loads" ] || fail "a refused file reached serve"

tool 0 unload
has out "^unloaded nanoapp 0x2054415256000040 (ORVELT)$"
tool 0 nanoapps
[ ! -s "$dir/out" ] || fail "nanoapps after the unload: $(cat "$dir/out")"
session 2
has err "ORVELT (app id 0x2054415256000040) is not loaded on the hub at"
tool 1 unload orvelt
has err "the hub refused to unload 0x2054415256000040"
tool 2 unload nonsense
tool 0 load "$nanoapp"
session 0
stop

# A framework may leave an unloaded nanoapp's sensor requests in place (serve
# --requests-outlive-unload): the request of a session that died (SIGKILL: it released nothing)
# outlives orvelt-sim unload, which knows no session's sensors: accel samples on at 50 Hz, and a
# fresh instance's 10 Hz is merged with it.
lines() {
  local want=$1 rc=0
  shift
  printf '%s\n' "$@" |
    "${client[@]}" --link "chre-socket:$dir/chre" --timeout 10 -q - >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "a session ($*) exited $rc, expected $want:
$(cat "$dir/out" "$dir/err")"
}
start --allow-load --requests-outlive-unload
printf '%s\n' "configure accel 50" "run 60s" |
  "${client[@]}" --link "chre-socket:$dir/chre" --timeout 10 - >"$dir/out" 2>"$dir/err" &
doomed=$!
for _ in $(seq 200); do
  grep -q "SENS_REQUEST rc 0" "$dir/out" && break
  sleep 0.05
done
kill -KILL "$doomed"
wait "$doomed" 2>/dev/null || true
grep -q "SENS_REQUEST rc 0" "$dir/out" || fail "the session that dies did not configure: $(cat "$dir/out" "$dir/err")"
tool 0 unload
tool 0 load "$nanoapp"
lines 0 "status accel" "expect enabled 1" "expect interval 20ms" "configure accel 10" "status accel" \
  "expect interval 20ms"
stop
# A session releases every sensor it configured before it unloads, and says so: after a reload
# accel is off, and samples at the 10 Hz asked for, whichever way the framework unloads.
for outlive in "" --requests-outlive-unload; do
  start --allow-load $outlive
  lines 0 "configure accel 50" "run 200ms" "unload" "load $nanoapp" "status accel" "expect enabled 0" \
    "configure accel 10" "status accel" "expect interval 100ms"
  has out "released accel (handle 1001), which the session configured, before the unload"
  ! grep -q "sensor requests are released" "$dir/out" || fail "a release the tool did not check"
  stop
done

start
tool 1 load "$nanoapp" --fragment-size 1024 --replace
has err "the running nanoapp 0x2054415256000040 (ORVELT) version 0 is not unloaded: the hub refused to unload"
tool 1 unload 0x2054415256000040
session 0
grep -q "refused: this hub runs its built-in nanoapps only" "$dir/serve.log" ||
  fail "no refusal logged"
stop
echo "load, unload and nanoapps through serve: ok"
