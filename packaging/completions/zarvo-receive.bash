# bash completion for zarvo-receive: its options, programs for --exec, and files for a
# MANIFEST (a LINK is a zarvo: link that a program hands over, nothing to complete).
# bash-completion loads it when zarvo-receive is first completed.

_zarvo_receive() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    --exec)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --sweep)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --json --exec --consume --list --sweep
      --register --replace --unregister --handler' -- "$cur"))
    return
  fi
  _filedir json
}
complete -F _zarvo_receive zarvo-receive
