# bash completion for pondrake. The options and the values they take come from
# the program's own --help, so both always agree.

# One line per option name: the name and its value's placeholder, if any.
_pondrake_options() {
  "$1" --help 2>/dev/null | awk '/^ *-/ {
    sub(/^ */, ""); split($0, columns, /  +/); n = split(columns[1], words, " ")
    split(words[1], names, ",")
    for (i in names) print names[i], (n > 1 ? words[2] : "")
  }'
}

_pondrake() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --opt=value: bash splits at the "=".
  if [[ $cur == = ]]; then
    cur=""
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local program=${COMP_WORDS[0]/#\~/$HOME}
  local options
  options=$(_pondrake_options "$program")
  [[ -n $options ]] || options=$(_pondrake_options pondrake)

  local value IFS=$'\n'
  value=$(awk -v name="$prev" '$1 == name { print $2; exit }' <<<"$options")
  case $value in
    "") ;;
    HOST | SECONDS) return ;;  # a machine's name, a number: nothing to offer
    DIR)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    *"|"*)
      COMPREPLY=($(compgen -W "${value//|/$'\n'}" -- "$cur"))
      return
      ;;
    *)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac
  COMPREPLY=($(compgen -W "$(cut -d ' ' -f 1 <<<"$options")" -- "$cur"))
}
complete -F _pondrake pondrake
