# Sourced by the scripts that run long tools (apt-get, CMake, Ninja, CTest) for a
# newcomer, who needs to see their output only when something went wrong:
#
#   quietly LOG WHAT COMMAND [ARGUMENT...]
#
# runs COMMAND with its standard output and error appended to LOG and its standard
# input from /dev/null; when it fails, says "WHAT failed (exit N); its output (LOG):"
# on standard error, followed by LOG, and returns COMMAND's status.
quietly() {
  local log=$1 what=$2 status=0
  shift 2
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$what failed (exit $status); its output ($log):" >&2
    cat "$log" >&2
  fi
  return "$status"
}
