# The start-up that the figure scripts running tellwyn against the private
# sound server (scripts/pulse-server) share. Sourced, after
# `set -euo pipefail`:
#
#   source "$(dirname "$0")/private_server.sh"
#   tellwyn_binary "${1:-}"     # `binary`: the argument, else build/tellwyn
#   start_private_server        # arguments go to `pulse-server start`
#
# It sets `root` (the repository) and `work` (a new temporary directory).
# On exit it runs the commands given to at_exit (the last one first), then
# stops the server it started and removes `work`.
#
#   tellwyn_binary [PATH]         sets `binary`; exits unless it is executable
#   start_private_server [ARG...] starts a server and exports PULSE_SERVER and
#                                 TELLWYN_PULSE_DIR for its clients, and
#                                 XDG_STATE_HOME (under `work`, so what tellwyn
#                                 learns of a source stays out of $HOME)
#   at_exit COMMAND               runs the shell command COMMAND on exit
#   micros                        prints the wall clock in microseconds
#   median                        prints the median of the numbers on
#                                 standard input, one a line

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
private_server_dir=""
exit_commands=()

at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
}

private_server_finish() {
  local command
  for command in "${exit_commands[@]}"; do eval "$command" || true; done
  if [[ -n $private_server_dir ]]; then
    "$root/scripts/pulse-server" stop "$private_server_dir" || true
  fi
  rm -rf "$work"
}
trap private_server_finish EXIT

tellwyn_binary() {
  binary=${1:-$root/build/tellwyn}
  [[ -x $binary ]] || { echo "no executable at $binary" >&2; exit 1; }
}

start_private_server() {
  local assignments
  assignments=$("$root/scripts/pulse-server" start "$@")
  eval "$assignments"
  private_server_dir=$TELLWYN_PULSE_DIR
  export XDG_STATE_HOME=$work/state
}

micros() {
  local now=${EPOCHREALTIME/[.,]/}
  echo $((10#$now))
}

median() {
  sort -g | awk '{ v[NR] = $1 }
    END { printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
