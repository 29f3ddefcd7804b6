#!/usr/bin/env bash
# The README's demo excerpt is what the demo prints: every line of the fenced block between
# <!-- demo-output --> and <!-- /demo-output --> (but the prompt and the "…" elisions)
# is a line of `bertkit demo`'s output, in the same order. The excerpt holds only the
# deterministic steps (identity, instant BER, eye, bathtub), not the timed real-time runs.
# Usage: check_readme_demo.sh BERTKIT README
set -uo pipefail
bertkit=$1
readme=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$bertkit" demo --seconds 1 >out.txt 2>&1) || { echo "the demo failed:"; cat "$scratch/out.txt"; exit 1; }
# The demo's simulator listens on 127.0.0.1, or on another loopback address while that one
# is taken (another test's simulator): the excerpt shows 127.0.0.1.
sed -i -E 's/127\.[0-9]+\.[0-9]+\.[0-9]+:6653/127.0.0.1:6653/g' "$scratch/out.txt"
sed -n '/<!-- demo-output -->/,/<!-- \/demo-output -->/p' "$readme" | sed '1,2d;$d' | sed '$d' >"$scratch/excerpt.txt"
[ -s "$scratch/excerpt.txt" ] || { echo "no demo excerpt in $readme"; exit 1; }
/usr/bin/python3 - "$scratch/excerpt.txt" "$scratch/out.txt" <<'PY'
import sys
excerpt = [l.rstrip("\n") for l in open(sys.argv[1], encoding="utf-8")]
out = [l.rstrip("\n") for l in open(sys.argv[2], encoding="utf-8")]
at = 0
for line in excerpt:
    if line.startswith("$ ") or line.strip() in ("…", ""):
        continue
    try:
        at = out.index(line, at) + 1
    except ValueError:
        print(f"README line not printed by the demo (in this order): {line!r}")
        sys.exit(1)
print(f"{sum(1 for l in excerpt if l.strip() not in ('', '…') and not l.startswith('$ '))} README lines match the demo")
PY
