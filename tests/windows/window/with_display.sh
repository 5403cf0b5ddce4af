#!/usr/bin/env bash
# Runs a command with a display, for Windows programs under Wine that show
# windows: the one in DISPLAY (scripts/test-windows.sh gives its whole stage
# one, since a wineserver's desktop keeps the display it started on), else a
# virtual display of its own (Xvfb picks a free number), stopped afterwards.
# Answers the command's status.
#   with_display.sh <command> [args...]
set -uo pipefail
[[ -n ${DISPLAY:-} ]] && exec "$@"
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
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
