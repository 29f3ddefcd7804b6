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

_bertkit_values_of() {
  # The values an option's help line enumerates: "{a,b,c}" (a checked set) or a list
  # "a, b or c" right after its type.
  local line
  line=$(grep -E -- "^ *(-[a-zA-Z],)?$1( |,|$)" | head -n 1)
  [ -n "$line" ] || return 0
  if [[ $line =~ \{([a-z0-9_,.-]+)\} ]]; then
    echo "${BASH_REMATCH[1]//,/ }"
  elif [[ $line =~ TEXT[[:space:]]+([a-z0-9-]+(,[[:space:]]+[a-z0-9-]+)*[[:space:]]+or[[:space:]]+[a-z0-9-]+) ]]; then
    local list=${BASH_REMATCH[1]//,/}
    echo "${list// or / }"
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
      local prev=${COMP_WORDS[COMP_CWORD - 1]} values
      case $prev in
        --profiles|--write-profiles|--clock-dir|--dir) COMPREPLY=($(compgen -d -- "$cur")) ;;
        --memory|--svg|--csv|--trace|--mask|--store|--token-file|--output|-o|--log|--file|--config)
          COMPREPLY=($(compgen -f -- "$cur")) ;;
        --*)
          # An option whose help lists its values ("qsfp, qsfpdd, sfp or xfp", "{a,b}").
          values=$(printf '%s\n' "$help" | _bertkit_values_of "$prev")
          if [ -n "$values" ]; then
            COMPREPLY=($(compgen -W "$values" -- "$cur"))
          elif printf '%s\n' "$help" | grep -qE -- "^ *(-[a-z],)?$prev (FILE|PATH)"; then
            COMPREPLY=($(compgen -f -- "$cur"))
          fi ;;
        *) COMPREPLY=($(compgen -W "$(printf '%s\n' "$help" | _bertkit_words_of_help commands)" -- "$cur")) ;;
      esac ;;
  esac
}

complete -F _bertkit bertkit bertsim
