#!/usr/bin/env bash
# A C host program against the standalone simulator: it must lock and measure the
# configured error ratio.
set -euo pipefail
bertsim=$1
program=$2
for attempt in 1 2 3 4 5; do
  addr="127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
  "$bertsim" --listen "$addr" --error-ratio 1e-5 --quiet &
  pid=$!
  sleep 0.3
  kill -0 $pid 2>/dev/null && break
done
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
out=$(BERTKIT_NO_PAUSE=1 "$program" "$addr" 0 4000)
echo "$out"
ber=$(echo "$out" | sed -n 's/.*locked, BER \(.*\)$/\1/p')
python3 -c "import sys; b=float('$ber'); sys.exit(0 if abs(b-1e-5) < 1e-6 else 1)"
