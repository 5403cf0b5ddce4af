#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual display of its own (Xvfb picks a
# free number), for Windows programs under Wine that show windows; stops the
# display afterwards and answers the command's status.
#   with_display.sh <command> [args...]
set -uo pipefail
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
stop() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
"$@"
