# The report's verdict on one figure, sourced by scripts/report.sh.
#
# verdict WHAT REACHED BOUND KIND
#   Prints WHAT, the figure REACHED and "KIND <= BOUND" (KIND is goal or guard), then "met" when
#   REACHED is a number no greater than BOUND, "MISSED" when it is a greater one, and "NOT
#   MEASURED" when it is no number at all (missing, "-", or anything else): never met unmeasured.
verdict() {
  awk -v w="$1" -v r="$2" -v t="$3" -v kind="$4" 'BEGIN {
    if (r !~ /^[0-9]+(\.[0-9]+)?$/) word = "NOT MEASURED"
    else word = r + 0 <= t + 0 ? "met" : "MISSED"
    printf "  %-44s %9s  %s <= %-6s %s\n", w, r == "" ? "-" : r, kind, t, word }'
}
