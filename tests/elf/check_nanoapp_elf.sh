#!/usr/bin/env bash
# Checks what a CHRE runtime relies on in a nanoapp shared object:
#   - its one needed library is libchre.so;
#   - it exports exactly the descriptor, the three entry points and the build stamp;
#   - it imports only the CHRE calls it makes and memcpy, memset, strlen;
#   - no text relocations, no static constructors, no C++ runtime (exceptions, RTTI).
# Usage: check_nanoapp_elf.sh <readelf> <nanoapp.so>
set -euo pipefail
readelf=$1
so=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

needed=$("$readelf" -dW "$so" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }')
[ "$needed" = "libchre.so" ] || fail "needed libraries are '${needed//$'\n'/ }', want only libchre.so"

# Dynamic symbols: "Num: Value Size Type Bind Vis Ndx Name".
dynsyms=$("$readelf" --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $8 != "" { print $5, $6, $7, $8 }')
exported=$(awk '$3 != "UND" && $1 != "LOCAL" && $2 == "DEFAULT" { print $4 }' <<<"$dynsyms" | sort)
want_exported=$(printf '%s\n' _chreNslDsoNanoappInfo nanoappEnd nanoappHandleEvent nanoappStart \
  orvelt_engg_ts | sort)
[ "$exported" = "$want_exported" ] || fail "exported symbols: ${exported//$'\n'/ }"

allowed_undefined=" chreHeapAlloc chreHeapFree chreSendMessageToHost chreSensorFindDefault
  chreGetSensorInfo chreGetSensorSamplingStatus chreSensorConfigure memcpy memset strlen "
for sym in $(awk '$3 == "UND" { sub(/@.*/, "", $4); print $4 }' <<<"$dynsyms"); do
  [[ "$allowed_undefined" == *" $sym "* ]] || [[ "$allowed_undefined" == *" $sym"$'\n'* ]] ||
    fail "undefined symbol $sym"
done

if "$readelf" -dW "$so" | grep -q -E '\((RPATH|RUNPATH)\)'; then
  fail "a library search path is built in"
fi
if "$readelf" -dW "$so" | grep -q -E '\((TEXTREL)\)|FLAGS.*TEXTREL'; then
  fail "text relocations"
fi
if "$readelf" -dW "$so" | grep -q -E '\((INIT|INIT_ARRAY|PREINIT_ARRAY)\)'; then
  fail "static constructors (INIT / INIT_ARRAY)"
fi
sections=$("$readelf" -SW "$so")
for s in .ctors .init_array .gcc_except_table .eh_frame; do
  if grep -q -F " $s " <<<"$sections"; then
    size=$(awk -v s="$s" '{ for (i = 1; i <= NF; i++) if ($i == s) print $(i + 4) }' <<<"$sections")
    [ "$((16#${size:-0}))" -eq 0 ] || fail "section $s present ($size bytes)"
  fi
done
if "$readelf" -sW "$so" | grep -q -E '__cxa_|__gxx_personality|_ZTI|_ZTS|_Unwind_'; then
  fail "C++ runtime symbols (exceptions or RTTI)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$so: $failures check(s) failed"
  exit 1
fi
echo "$so: needed libchre.so; exports ${exported//$'\n'/ }; no TEXTREL, constructors or C++ runtime"
