#!/usr/bin/env bash
# The layers of the library: pure classes and the areas' state headers know nothing of the
# device object. A header outside src/device and src/api never includes device/device.h
# (directly or through another header of src/), and a source file that includes it defines
# operations of the device object.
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
exit $status
