#!/usr/bin/env bash
# Runs one example session over the daemon-socket link against a fresh `orvelt-sim serve`, and
# checks the exit status, the summary (the device link's: what the host received) and, where
# given, the error messages. Left out of the comparison: rows of on-change and one-shot sensors
# (when they change depends on how long after the server's start the session began), the timing and
# value lines under each row (real time, and signals on the server's clock) and what a check
# found (its verdict and name stay).
# SERVE_ARGS are more options of serve's (a framework's batch timing: --deliver at-window-end).
#   socket_session.sh SERVE_TOOL "CLIENT_TOOL [EMULATOR...]" SESSION EXIT SUMMARY [ERRORS [SERVE_ARGS]]
# (run from the source folder, so that messages name examples/<name>.session)
set -euo pipefail
serve_tool=$1
read -r -a client <<<"$2"
session=$3
expected_exit=$4
summary=$5
errors=${6:-}
read -r -a serve_args <<<"${7:-}"
dir=$(mktemp -d /tmp/orvelt-socket-session-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAILED: $session over the socket: $*" >&2; }

# The summary without its time (the device's clock), on-change rows, detail lines and the clock
# line (what the hub's clock looks like from real-time deliveries; socket_clocks.sh judges it).
strip() {
  sed -n '/^summary at t=/,$p' "$1" | tail -n +2 |
    grep -v -e ' on change$' -e ' one-shot$' -e '^    [^c]' -e '^  clock: ' |
    sed 's/^\(    check [^:]*:\).*/\1/' || true
}

# Compares two stripped summaries line by line: every line as it stands, except that a sensor
# row's received and batches counts may differ by one batch (a batch due at a run's edge), as
# long as the expected row has batches to size one by, and its measured rate by 10%, the
# frequency check's own margin below (a reading flushed by a reconfiguration, stamped before it,
# over a slow link: the rate itself is judged by the check, whose line must match). Prints the
# differences; 1 when any.
compare() {
  awk '
    function row(line, f) { return split(line, f, /  +/) }
    NR == FNR { want[FNR] = $0; n = FNR; next }
    { got[FNR] = $0; m = FNR }
    END {
      bad = 0
      for (i = 1; i <= (n > m ? n : m); i++) {
        if (want[i] == got[i]) continue
        # "  name (id)   received  batches  gaps overlaps  rate": 7 fields after the indent.
        if (row(want[i], w) == 7 && row(got[i], g) == 7 && w[2] == g[2] && w[5] == g[5] &&
            w[6] == g[6] && w[3] ~ /^[0-9]+$/ && w[4] + 0 > 0) {
          split(w[7], wr, " / "); split(g[7], gr, " / ")
          drate = wr[1] - gr[1]
          if (drate < 0) drate = -drate
          if (wr[2] != gr[2] || drate > wr[1] / 10) {
            printf "line %d: expected: %s\n        got:      %s\n", i, want[i], got[i]
            bad = 1
            continue
          }
          perBatch = int((w[3] + w[4] - 1) / w[4])
          dr = w[3] - g[3]; db = w[4] - g[4]
          if (dr < 0) dr = -dr
          if (db < 0) db = -db
          if (db <= 1 && dr <= perBatch) continue
        }
        printf "line %d: expected: %s\n        got:      %s\n", i, want[i], got[i]
        bad = 1
      }
      exit bad
    }' "$1" "$2"
}

# One attempt: a fresh server, the session, the checks.
attempt() {
  "$serve_tool" serve --daemon-faithful "${serve_args[@]}" --socket "$dir/chre" 2>"$dir/serve.log" &
  server=$!
  for _ in $(seq 200); do
    grep -qs "serving ORVELT" "$dir/serve.log" && break
    kill -0 "$server" 2>/dev/null || { fail "serve exited: $(cat "$dir/serve.log")"; return 1; }
    sleep 0.05
  done
  local rc=0
  "${client[@]}" --link "chre-socket:$dir/chre" --quiet "$session" >"$dir/out" 2>"$dir/err" || rc=$?
  kill -TERM "$server"
  local serve_rc=0
  wait "$server" || serve_rc=$?
  server=""
  if [ "$rc" -ne "$expected_exit" ]; then
    fail "exit status $rc, expected $expected_exit$(printf '\n%s\n%s' "$(cat "$dir/out")" "$(cat "$dir/err")")"
    return 1
  fi
  if ! head -2 "$dir/out" | grep -q '^nanoapp 0x2054415256000040 version 0, enabled (ORVELT)$'; then
    fail "no hub info and nanoapp list first: $(head -3 "$dir/out")"
    return 1
  fi
  if ! sed -n '/^summary at t=/,$p' "$dir/out" | grep -q .; then
    fail "no summary: $(cat "$dir/out")"
    return 1
  fi
  if ! compare <(strip "$summary") <(strip "$dir/out") >"$dir/diff"; then
    fail "the summary differs from $summary:$(printf '\n')$(cat "$dir/diff")"
    return 1
  fi
  if [ -n "$errors" ] && ! diff "$errors" "$dir/err" >"$dir/diff"; then
    fail "the errors differ from $errors:$(printf '\n')$(cat "$dir/diff")"
    return 1
  fi
  if [ "$serve_rc" -ne 0 ]; then
    fail "serve exited $serve_rc on SIGTERM"
    return 1
  fi
}

# Real time: on a heavily loaded machine a batch due at the very end of a run can come after
# the link stopped waiting for it. The summary allows for that; an expect on an exact count
# does not, and such a miss is timing, not a fault of the code, and does not repeat: a fault
# fails every attempt.
for try in 1 2 3; do
  if attempt; then
    echo "$session over the socket: ok (attempt $try)"
    exit 0
  fi
  rm -f "$dir/chre" "$dir/serve.log"
done
exit 1
