#!/usr/bin/env bash
# An output never destroys an input, nor anything but the file it names: an output that is the
# session file, the nanoapp or the recording checked is refused (exit 2) with both unchanged;
# a symbolic link is not followed and a FIFO not waited on.
#   outputs_inputs.sh "TOOL" NANOAPP   (TOOL may start with an emulator, the words in one argument)
set -euo pipefail
read -ra tool <<<"$1"
nanoapp=$2
dir=$(mktemp -d /tmp/orvelt-outputs-inputs-XXXXXX)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

cd "$dir"
printf 'info\nexpect rc 0\n' >s.session
cp "$nanoapp" app.so
"${tool[@]}" -q --nanoapp app.so --record s.orvrec s.session >/dev/null
cp s.session s.before
cp app.so app.before
cp s.orvrec rec.before
echo "another user's file" >target
ln -s target link
mkfifo fifo

# Expects exit 2, the error naming what, and every input as it was.
refused() {
  local what=$1
  shift
  local status=0
  timeout 20 "${tool[@]}" "$@" >out 2>err || status=$?
  [ "$status" = 2 ] || fail "$*: exit $status, not 2"
  grep -q -- "$what" err || fail "$*: no '$what' in: $(cat err)"
  cmp -s s.session s.before || fail "$*: the session file changed"
  cmp -s app.so app.before || fail "$*: the nanoapp changed"
  cmp -s s.orvrec rec.before || fail "$*: the recording changed"
  [ "$(cat target)" = "another user's file" ] || fail "$*: the link's target changed"
}
refused "--record s.session is an input of the session" --nanoapp app.so --record s.session s.session
refused "--record app.so is an input of the session" --nanoapp app.so --record app.so s.session
refused "--junit s.session is an input of the session" --nanoapp app.so --junit s.session s.session
refused "--junit s.orvrec is an input of the session" check --junit s.orvrec s.orvrec
refused "cannot create link: a symbolic link, not followed" --nanoapp app.so --record link s.session
refused "cannot create fifo: not a regular file" --nanoapp app.so --record fifo s.session

exit $failed
