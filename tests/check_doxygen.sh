#!/usr/bin/env bash
# The API reference builds from the public headers without a warning: every function,
# type, field and macro of bertkit.h and bertkit_ext.h is documented.
# Usage: check_doxygen.sh SOURCE_DIR OUTPUT_DIR. Exit 77 (skipped) without doxygen.
set -uo pipefail
source_dir=$1
out=$2
command -v doxygen >/dev/null || { echo "API reference check skipped: no doxygen (Debian doxygen)"; exit 77; }
rm -rf "$out" && mkdir -p "$out"
BERTKIT_SOURCE=$source_dir BERTKIT_DOCS_OUT=$out doxygen "$source_dir/docs/Doxyfile" || exit 1
if [ -s "$out/warnings.txt" ]; then
  echo "doxygen warnings:"
  sort -u "$out/warnings.txt"
  exit 1
fi
echo "API reference: $(ls "$out/html" | wc -l) files in $out/html, no warning"
