# bash completion for zarvo-receive: its options, programs for --exec. A LINK is a
# zarvo: link that a program hands over, nothing to complete from the file system.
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
    COMPREPLY=($(compgen -W '-h --help --version --json --exec --consume --sweep
      --register --replace' -- "$cur"))
  fi
}
complete -F _zarvo_receive zarvo-receive
