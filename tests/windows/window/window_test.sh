#!/usr/bin/env bash
# qel.exe's window under Wine, on a virtual display (with_display.sh): the
# window comes up titled "QEL" with the program's icon, its inner area
# 1120 x 760 and centred, no smaller than 720 x 620 inside; a second start
# hands over to it and ends with status 0; closing it ends the program with
# status 0. The runtime is a stand-in registered the way the WebView2 runtime
# registers itself, which takes the request for an environment and never
# answers (no WebView2 runs under Wine): the window shows no page.
# First, what the program file carries (icon, version record, manifest).
#   window_test.sh <qel.exe> <stand-in EmbeddedBrowserWebView.dll>
# WINEPREFIX (and a running wineserver) come from scripts/test-windows.sh.
set -uo pipefail
qel=$1
stand_in=$2
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='

work=$(mktemp -d)
qel_pid=
key='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
cleanup() {
  [[ -n $qel_pid ]] && kill "$qel_pid" 2>/dev/null && wait "$qel_pid" 2>/dev/null
  wine reg delete "$key" /f /reg:32 >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# What the program file carries: the icon group (six 32-bit images), the
# version record and the manifest (common controls 6, per-monitor DPI).
wrestool -x --type=group_icon --name=32512 "$qel" >"$work/icon.ico" 2>/dev/null
icons=$(icotool -l "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32 .*/\1/p' | paste -sd' ')
check "icon 32512 holds 16 24 32 48 64 256 at 32 bits (got: $icons)" test "$icons" = "16 24 32 48 64 256"
version=$(wrestool -x --raw --type=version "$qel" 2>/dev/null | strings -el -n 3 | paste -sd'|')
for field in 'CompanyName|vandremoor' 'FileDescription|QEL' 'FileVersion|0.5.5' \
  'ProductName|QEL' 'ProductVersion|0.5.5'; do
  check "version record $field" grep -qF "$field" <<<"$version"
done
manifest=$(wrestool -x --raw --type=24 "$qel" 2>/dev/null)
check "manifest asks for common controls 6.0.0.0" grep -q 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest"
check "manifest makes it DPI-aware per monitor" grep -q 'PerMonitorV2' <<<"$manifest"

[[ -n ${DISPLAY:-} ]] || { echo "needs a display (run it through with_display.sh)"; exit 1; }

# The stand-in runtime, laid out and registered as the runtime is.
runtime=$work/runtime/Application/130.0.2849.39
mkdir -p "$runtime/EBWebView/x64"
cp "$stand_in" "$runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
wine reg add "$key" /v EBWebView /t REG_SZ /d "$(winepath -w "$runtime")" /f /reg:32 >/dev/null ||
  { echo "cannot register the stand-in runtime"; exit 1; }

wine "$qel" >"$work/first.out" 2>&1 &
qel_pid=$!
window=$(timeout 60 xdotool search --sync --name '^QEL$' 2>/dev/null | head -n 1)
if [[ -z $window ]]; then
  echo "FAILED: no window titled QEL appeared"
  cat "$work/first.out"
  exit 1
fi
echo "ok: a window titled QEL"

# Geometry as Wine gives it to X: the inner area (no window manager draws a
# frame here), and where it stands on the 1600 x 1000 screen.
geometry=$(xwininfo -id "$window")
width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
left=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
top=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
check "inner area 1120 x 760 (got ${width} x ${height})" test "$width" = 1120 -a "$height" = 760
# Centred: the frame is a few pixels wide and the title bar some 20 high.
check "centred (left $left)" test $((left - 240)) -ge -12 -a $((left - 240)) -le 12
check "centred (top $top)" test $((top - 120)) -ge -30 -a $((top - 120)) -le 30
probe() { wine "$QEL_WINDOW_PROBE" com.vandremoor.ssh-assistant.main "$@" | tr -d '\r'; }
check "the same inner size seen from Windows" test "$(probe client)" = "1120 760"
check "minimum inner size 720 x 620 (got $(probe shrink))" test "$(probe client)" = "720 620"
check "the icon reaches the desktop" grep -q 'Icon (32 x 32)' <<<"$(xprop -id "$window" _NET_WM_ICON)"

# One instance per user: a second start hands over and ends with status 0.
timeout 60 wine "$qel" >"$work/second.out" 2>&1
status=$?
check "a second start ends with status 0 (got $status)" test $status = 0
check "the first instance keeps running" kill -0 "$qel_pid"
check "still one window" test "$(xdotool search --name '^QEL$' | wc -l)" = 1

# Closing the window (as its close box does) ends the program with status 0.
probe close
for _ in $(seq 200); do kill -0 "$qel_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$qel_pid" 2>/dev/null; then
  check "closing the window ends the program" false
else
  wait "$qel_pid"
  status=$?
  qel_pid=
  check "closing the window ends the program with status 0 (got $status)" test $status = 0
fi
if ((failures)); then
  echo "--- qel.exe said:"
  cat "$work/first.out" "$work/second.out"
  exit 1
fi
