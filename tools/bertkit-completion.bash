# bash completion for bertkit and bertsim. The commands and options come from the
# programs' own --help, so the completion always matches the installed version.

_bertkit_words_of_help() {
  # Option names ("--host") or, with "commands", the subcommand names of a --help text.
  if [ "$1" = commands ]; then
    sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
  else
    grep -oE '(^|[[:space:],])--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
  fi
}

_bertkit() {
  local cur=${COMP_WORDS[COMP_CWORD]} prog=${COMP_WORDS[0]}
  local -a path=()
  local i w
  # The subcommands typed so far (words that are not options or their values).
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      -*) ;;
      *) if "$prog" "${path[@]}" --help 2>/dev/null | _bertkit_words_of_help commands | grep -qx -- "$w"; then
           path+=("$w")
         fi ;;
    esac
  done
  local help
  help=$("$prog" "${path[@]}" --help 2>/dev/null) || return 0
  case $cur in
    -*) COMPREPLY=($(compgen -W "$(printf '%s\n' "$help" | _bertkit_words_of_help options)" -- "$cur")) ;;
    *)
      case ${COMP_WORDS[COMP_CWORD - 1]} in
        --memory) COMPREPLY=($(compgen -f -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$(printf '%s\n' "$help" | _bertkit_words_of_help commands)" -- "$cur")) ;;
      esac ;;
  esac
}

complete -F _bertkit bertkit bertsim
