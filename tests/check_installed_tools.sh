#!/usr/bin/env bash
# The installed bertkit and bertsim run from any prefix (their library is found through
# the RPATH, with no LD_LIBRARY_PATH), have man pages, and complete in bash.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/first" >/dev/null
# Moved elsewhere after installing: still runs.
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved
unset LD_LIBRARY_PATH
"$prefix/bin/bertkit" --version | grep -qx "bertkit [0-9]*\.[0-9]*\.[0-9]*"
"$prefix/bin/bertsim" --version | grep -qx "bertsim [0-9]*\.[0-9]*\.[0-9]*"
"$prefix/bin/bertkit" info --help >/dev/null
for page in bertkit bertsim; do
  man=$(find "$prefix" -path "*/man1/$page.1")
  grep -q "^\.TH ${page^^} " "$man"
done
grep -q '(see \\fBbertkit-ber\\fR(1))' "$(find "$prefix" -path '*/man1/bertkit.1')"
# One page per command, with its examples, the environment and the exit status.
eye_page=$(find "$prefix" -path '*/man1/bertkit-eye.1')
grep -q '^\.TH BERTKIT-EYE ' "$eye_page"
for section in EXAMPLES ENVIRONMENT "EXIT STATUS"; do grep -q "^\.SH \"\?$section" "$eye_page"; done
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" MANWIDTH=100 man bertkit-eye 2>/dev/null | grep -q '^EXAMPLES'
fi

# Completion: commands, a command's options, bertsim's options.
export PATH="$prefix/bin:$PATH"
# shellcheck disable=SC1090
source "$(find "$prefix" -path '*/completions/bertkit')"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _bertkit
  printf '%s\n' "${COMPREPLY[@]}"
}
complete_words bertkit i | grep -qx info
complete_words bertkit ber --ti | grep -qx -- --timeout
complete_words bertkit reg r | grep -qx read
complete_words bertsim --li | grep -qx -- --listen
complete_words bertkit module 1 --type "" | grep -qx qsfpdd
touch "$scratch/eye-picture.svg"
complete_words bertkit eye 0 --svg "$scratch/eye-p" | grep -qx "$scratch/eye-picture.svg"
[ -f "$(find "$prefix" -path '*/completions/bertsim')" ]
echo "installed tools run from a moved prefix, with man pages and bash completion"
