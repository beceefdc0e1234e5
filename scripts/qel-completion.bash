# bash completion for qel and qelview. The words come from the tools' own help texts at the
# moment of completion, so they follow the installed tool: commands from `qel help`, actions
# (create, info, ...) and options from `qel help COMMAND`; other words complete as file names.

_qel_commands() {
  "$1" help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9]*\)  .*/\1/p'
}

_qel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prog=${COMP_WORDS[0]} cmd="" i
  # the command is the first word after the program that is not an option or its value
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --config) ((i++)) ;;
      -*) ;;
      *) cmd=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--config --help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "help $(_qel_commands "$prog")" -- "$cur")
    fi
    return
  fi
  local help
  help=$("$prog" help "$cmd" 2>/dev/null)
  if [[ $cmd == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_qel_commands "$prog")" -- "$cur")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u) -h --help" -- "$cur")
  elif ((i + 1 == COMP_CWORD)) && grep -q "^ *\(usage: \)\?qel \([^ ]* \)\?$cmd [a-z][a-z0-9]* " <<<"$help"; then
    # the command's actions, as its usage lines name them ("qel rbf create ...")
    mapfile -t COMPREPLY < <(compgen -W "$(sed -n "s/^ *\(usage: \)\?qel \(\[[^]]*\] \)\?$cmd \([a-z][a-z0-9]*\)\( .*\)\?$/\3/p" <<<"$help" | sort -u)" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

_qelview() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" --help 2>/dev/null | sed -n '/^views:/,/^$/s/^  \([a-z][a-z0-9]*\) .*/\1/p')" -- "$cur")
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -o filenames -F _qel qel
complete -o filenames -F _qelview qelview
