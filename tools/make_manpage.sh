#!/usr/bin/env bash
# Writes the man page of a program from its own --help and --version with help2man:
#   make_manpage.sh PROGRAM OUTPUT "ONE-LINE DESCRIPTION"
# The --help text of each subcommand the program lists becomes a section of its own.
set -euo pipefail
program=$1
output=$2
description=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
if [ -n "$commands" ]; then
  {
    echo "[COMMANDS]"
    for c in $commands; do
      echo ".SS \"$(basename "$program") $c\""
      echo ".nf"
      # Backslashes and leading dots are roff syntax: escape them.
      "$program" "$c" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./'
      echo ".fi"
    done
  } >"$include"
fi
extra=()
[ -s "$include" ] && extra=(--include="$include")
help2man --no-info --name="$description" "${extra[@]}" --output="$output" "$program"
