#!/usr/bin/env bash
# Sets QEL up and starts it: installs what it needs (Debian 12, as root), installs
# the page's packages, builds into build/ and starts the window program.
# Without a display it runs under a virtual one (Xvfb), saves a screenshot of the
# window to artifacts/ and keeps running until stopped (Ctrl+C).
# QEL_BUILD_DIR picks another build directory than build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

"$top/scripts/install-deps.sh"
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
build=${QEL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel
qel="$(cd "$build" && pwd)/backend/hosts/window/qel"

if [[ -n ${DISPLAY:-} ]]; then
  exec "$qel"
fi

echo "No DISPLAY: running QEL on a virtual display (Xvfb)."
started=()
cleanup() {
  # Only what this script started, youngest first.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

number=99
while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null &
started+=($!)
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }
echo "Virtual display $DISPLAY"

# A session bus of its own, so nothing outside is touched or started.
bus_file=$(mktemp)
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$bus_file" 2>/dev/null &
started+=($!)
for _ in $(seq 100); do [[ -s $bus_file ]] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_file")
export DBUS_SESSION_BUS_ADDRESS
rm -f "$bus_file"

NO_AT_BRIDGE=1 "$qel" &
qel_pid=$!
started+=("$qel_pid")

# The page has loaded once the window shows more than its background.
mkdir -p artifacts
shot="$top/artifacts/qel-window.png"
for _ in $(seq 60); do
  sleep 0.5
  kill -0 "$qel_pid" 2>/dev/null || { echo "QEL ended early" >&2; wait "$qel_pid"; exit 1; }
  xwininfo -root -tree 2>/dev/null | grep -q '"QEL"' || continue
  import -window root "$shot" 2>/dev/null || continue
  colours=$(convert "$shot" -format %k info: 2>/dev/null || echo 0)
  ((colours > 50)) && break
done
sleep 1
window=$(xdotool search --onlyvisible --name '^QEL$' 2>/dev/null | head -n 1)
import -window "${window:-root}" "$shot"
echo "Screenshot: $shot"
echo "QEL is running (pid $qel_pid). Stop it with Ctrl+C."
wait "$qel_pid"
