# The report's verdict on one figure, sourced by scripts/report.sh.
#
# verdict WHAT REACHED BOUND KIND [at-least]
#   Prints WHAT, the figure REACHED and "KIND <= BOUND" (KIND is goal or guard), then "met" when
#   REACHED is a number no greater than BOUND, "MISSED" when it is a greater one, and "NOT
#   MEASURED" when it is no number at all (missing, "-", or anything else), nor the bound (a
#   bound that is itself measured, and was not): never met unmeasured.
#   With at-least the bound is a floor: "KIND >= BOUND", met when REACHED is no smaller.
verdict() {
  awk -v w="$1" -v r="$2" -v t="$3" -v kind="$4" -v floor="${5:-}" 'BEGIN {
    if (r !~ /^[0-9]+(\.[0-9]+)?$/ || t !~ /^[0-9]+(\.[0-9]+)?$/) word = "NOT MEASURED"
    else if (floor == "at-least") word = r + 0 >= t + 0 ? "met" : "MISSED"
    else word = r + 0 <= t + 0 ? "met" : "MISSED"
    printf "  %-50s %9s  %s %s %-6s %s\n", w, r == "" ? "-" : r, kind,
      floor == "at-least" ? ">=" : "<=", t, word }'
}
