#!/usr/bin/env bash
# The layers of the library: pure classes and the areas' state headers know nothing of the
# device object. A header outside src/device and src/api never includes device/device.h
# (directly or through another header of src/), and a source file that includes it defines
# operations of the device object. The link layer and the pure planner know nothing of
# the device or its board table. And the command line and the Python package name no
# board-type code beyond what tests/board_code_allowlist.txt still allows (they ask the
# library: bertkit_board_info, bertkit_set_line_rate).
set -euo pipefail
src=$1
cd "$src"
status=0

# Headers of src/ that reach device/device.h, found by following includes to a fixed point.
reaching="device/device.h"
while :; do
  pattern=$(echo "$reaching" | tr ' ' '\n' | sed 's/[.]/[.]/g' | paste -sd'|')
  next=$(grep -rlE "#include \"($pattern)\"" --include='*.h' . | sed 's|^\./||' | sort -u |
         tr '\n' ' ')
  next=$(echo "device/device.h $next" | tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ')
  [ "$next" = "$(echo "$reaching" | tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ')" ] && break
  reaching=$next
done

for h in $reaching; do
  case "$h" in
    device/*|api/*) ;;
    *) echo "header $h includes the device object"; status=1 ;;
  esac
done

pattern=$(echo "$reaching" | tr ' ' '\n' | grep -v '^$' | sed 's/[.]/[.]/g' | paste -sd'|')
for f in $(grep -rlE "#include \"($pattern)\"" --include='*.cpp' . | sed 's|^\./||'); do
  case "$f" in api/*) continue ;; esac
  if ! grep -q 'DODodi_VAZ::' "$f"; then
    echo "$f includes the device object but defines none of its operations"
    status=1
  fi
done
# The link layer sits below everything: no header of src/device, src/api or the areas.
for f in $(grep -lE '#include "(device|api|clocking|signal|measure|modules)/' link/*.h link/*.cpp 2>/dev/null || true); do
  echo "$f (link layer) includes a header above the link"
  status=1
done

# The pure classes take what they need as arguments: no device object, no board table.
for f in clocking/si5346.h clocking/si5346.cpp clocking/decimal.h clocking/decimal.cpp \
         clocking/clock_profile.h clocking/clock_profile.cpp; do
  [ -f "$f" ] || continue
  if grep -qE '#include "device/(device|board_types)\.h"' "$f"; then
    echo "$f (a pure class) includes the device object or the board table"
    status=1
  fi
done

# Board-type codes in tools/ and python/ (tests aside): only as many as the allow-list says.
root=$(cd .. && pwd)
allow="$root/tests/board_code_allowlist.txt"
codes=$(grep -o '\.code = [0-9]\{4\}' device/board_types.cpp | awk '{print $3}' | sort -u | paste -sd'|')
if [ -n "$codes" ]; then
  while IFS= read -r f; do
    rel=${f#"$root"/}
    case "$rel" in python/tests/*|tools/tests/*) continue ;; esac
    n=$(grep -Eow "($codes)" "$f" | wc -l)
    allowed=$( (grep -E "^$rel [0-9]+\$" "$allow" 2>/dev/null || true) | awk '{print $2}')
    if [ -z "$allowed" ]; then
      echo "$rel names board-type codes $n times; ask the library (bertkit_board_info) instead"
      status=1
    elif [ "$n" -gt "$allowed" ]; then
      echo "$rel names board-type codes $n times, more than the $allowed of $allow"
      status=1
    fi
  done < <(if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
             git -C "$root" ls-files -z tools python | (cd "$root" && xargs -0 grep -lEw "($codes)" 2>/dev/null) |
               sed "s|^|$root/|" || true
           else
             grep -rlEw "($codes)" "$root/tools" "$root/python" 2>/dev/null || true
           fi)
fi

exit $status
