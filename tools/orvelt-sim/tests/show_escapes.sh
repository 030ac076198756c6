#!/usr/bin/env bash
# A recording made of a crafted file reaches the terminal escaped: show and check write its
# control characters (here the session's name: a title change, a screen clear, a C1 control)
# and bytes that are not UTF-8 as \xNN, and keep real UTF-8 as it is. A name that is not
# UTF-8 is recorded at all (it ended the tool with an uncaught exception).
#   show_escapes.sh TOOL
set -euo pipefail
tool=$1
dir=$(mktemp -d /tmp/orvelt-show-escapes-XXXXXX)
trap 'rm -rf "$dir"' EXIT
session="$dir/"$'t\033]0;retitled\007\033[2J\xff\xc2\x9b°'.session
printf 'info\n' >"$session"
"$tool" -q --record "$dir/rec" "$session" >/dev/null
for command in show check; do
  "$tool" "$command" "$dir/rec" >"$dir/out" 2>&1 || true
  if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$dir/out"; then
    echo "FAILED: $command wrote a control character: $(cat -v "$dir/out")" >&2
    exit 1
  fi
done
"$tool" show "$dir/rec" >"$dir/out"
# The recording keeps the name's bad byte as U+FFFD (its header is JSON); the C1 control
# (C2 9B) is escaped, the degree sign kept.
for part in 't\x1b]0;retitled\x07\x1b[2J' '\xc2\x9b°.session'; do
  grep -qF "$part" "$dir/out" ||
    { echo "FAILED: show did not write $part: $(cat -v "$dir/out")" >&2; exit 1; }
done
echo "show and check escape what a recording holds"
