#!/usr/bin/env bash
# Writes the man pages of a program from its own --help with help2man, plus the sections
# kept beside this script in man/ (EXAMPLES, ENVIRONMENT, EXIT STATUS, FILES ...):
#   make_manpage.sh PROGRAM OUTDIR "ONE-LINE DESCRIPTION" [--commands]
# OUTDIR/NAME.1 for the program; with --commands also OUTDIR/NAME-COMMAND.1 for each
# subcommand it lists (as git and ethtool users expect: man bertkit-eye), and the
# program's own page lists the commands, one wrapped paragraph each.
set -euo pipefail
program=$1
outdir=$2
description=$3
per_command=${4:-}
name=$(basename "$program")
here=$(cd "$(dirname "$0")" && pwd)
version=$("$program" --version 2>/dev/null | head -n 1 || true)
[ -n "$version" ] || version="$name"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$outdir"

# help2man include files: the program's or command's own, then the shared sections.
includes() {  # PAGE
  local args=()
  [ -f "$here/man/$1.h2m" ] && args+=(--include="$here/man/$1.h2m")
  [ -f "$here/man/$name-common.h2m" ] && args+=(--include="$here/man/$name-common.h2m")
  printf '%s\n' "${args[@]}"
}

commands=""
if [ "$per_command" = --commands ]; then
  commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
fi

if [ -n "$commands" ]; then
  {
    echo "[COMMANDS]"
    "$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF' |
      while read -r command text; do
        echo ".TP"
        echo ".B $command"
        echo "$text (see \\fB$name-$command\\fR(1))" | sed -e 's/\\\([^f]\)/\\e\1/g' -e 's/^\./\\\&./'
      done
  } >"$scratch/commands.h2m"
fi

mapfile -t main_includes < <(includes "$name")
[ -s "$scratch/commands.h2m" ] && main_includes+=(--include="$scratch/commands.h2m")
help2man --no-info --no-discard-stderr --name="$description" --version-string="$version" \
  "${main_includes[@]}" --output="$outdir/$name.1" "$program"

for c in $commands; do
  # help2man runs a program: one that is the subcommand.
  wrapper="$scratch/$name-$c"
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$program" "$c" >"$wrapper"
  chmod +x "$wrapper"
  summary=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk -v c="$c" '$1 == c { $1 = ""; sub(/^ +/, ""); print }')
  mapfile -t page_includes < <(includes "$name-$c")
  help2man --no-info --no-discard-stderr --name="$summary" --version-string="$version" \
    --section=1 "${page_includes[@]}" --output="$outdir/$name-$c.1" "$wrapper"
  # The page is bertkit-eye(1) for `bertkit eye`.
  upper=$(echo "$name-$c" | tr '[:lower:]' '[:upper:]')
  sed -i -e "s/^\.TH [^ ]* /.TH $upper /" -e "/^\.SH NAME/{n;s/^[^ ]* \\\\- /$name-$c \\\\- /}" \
    -e "s|$scratch/||g" "$outdir/$name-$c.1"
done
