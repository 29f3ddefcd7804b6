#!/usr/bin/env bash
# Runs every fuzz target of a build folder for SECONDS, all at once, each from its seed
# corpus (new inputs go to a scratch folder, the tree stays as it is). Prints the
# executions of each target; fails when a target found a crash (the input is kept in
# DIR/artifacts/).
set -uo pipefail
dir=$1
seconds=${2:-30}
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/artifacts"
pids=() names=()
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=8192 -timeout=10 \
    -artifact_prefix="$dir/artifacts/$name-" "$scratch/$name" "$here/corpus/$name" \
    >"$scratch/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done
[ ${#pids[@]} -gt 0 ] || { echo "no fuzz targets in $dir"; exit 1; }
failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
    echo "fuzz $name: ${execs:-?} executions in ${seconds} s, no crash"
  else
    failed=1
    echo "fuzz $name: FAILED"
    grep -E 'ERROR|SUMMARY|artifact|Test unit written' "$scratch/$name.log" | head -20
  fi
done
exit $failed
