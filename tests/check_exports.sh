#!/usr/bin/env bash
# The shared library exports exactly the functions its public headers declare (the
# instrument's functions and the bertkit_ extension interface beside them).
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
ext="$(dirname "$header")/bertkit_ext.h"
declared=$(grep -hoE 'BERTKIT_API [^(]*\b(API|api|bertkit_)[A-Za-z0-9_]+\(' "$header" "$ext" |
           grep -oE '\b(API|api|bertkit_)[A-Za-z0-9_]+\(' | tr -d '(' | sort -u)
status=0
stray=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
if [ -n "$stray" ]; then echo "exported but not declared in the header:"; echo "$stray"; status=1; fi
if [ -n "$missing" ]; then echo "declared in the header but not exported:"; echo "$missing"; status=1; fi
echo "$(echo "$exported" | wc -l) exported functions"
exit $status
