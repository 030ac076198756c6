#!/usr/bin/env bash
# The report's verdicts just either side of their bounds, and on figures that are no number.
# Usage: verdict_test.sh SOURCE_DIR
set -euo pipefail
source "$1/scripts/report_verdict.sh"
failed=0
# reached, bound, the verdict's last word, and at-least for a floor
while read -r reached bound want floor; do
  [ "$reached" != '""' ] || reached=
  [ "$bound" != '""' ] || bound=
  got=$(verdict "figure" "$reached" "$bound" goal "${floor:-}" | awk '{ print $NF }')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$reached' against $bound gave $got, not $want"
    failed=1
  fi
done <<'CASES'
5.84 5.84 met
5.85 5.84 MISSED
5.83 5.84 met
200.5 200.5 met
200.6 200.5 MISSED
1492 1492 met
1493 1492 MISSED
6.00 6 met
6.01 6 MISSED
0 0 met
1 0 MISSED
- 6 MEASURED
"" 6 MEASURED
abc 6 MEASURED
-1 6 MEASURED
0 - MEASURED
5 "" MEASURED
3000 3000 met at-least
2999.9 3000 MISSED at-least
3000.1 3000 met at-least
0 0 met at-least
- 3000 MEASURED at-least
"" 800 MEASURED at-least
CASES
[ "$failed" = 0 ] && echo "report verdicts: all cases as expected"
exit "$failed"
