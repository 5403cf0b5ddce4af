#!/usr/bin/env bash
# qel.exe's window under Wine, on a virtual display (with_display.sh), at 96
# and at 144 DPI: the window comes up titled "QEL" with the program's icon,
# its inner area 1120 x 760 logical pixels and centred, no smaller than
# 720 x 620 inside (at 192 DPI, where these are larger than the screen,
# fitted into the screen's work area), and takes the frame the system
# suggests when its DPI changes; a second start brings it forward (from
# behind another window and minimised) and ends with status 0; closing it
# ends the program with status 0, also while the view is still being made,
# and a start right after a close opens a window. The runtime is a stand-in
# registered the way the WebView2 runtime registers itself, which takes the
# request for an environment and never answers, or answers and never makes
# the view (no WebView2 runs under Wine): the window shows no page.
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
  declare -F stop_cover >/dev/null && stop_cover
  [[ -n $qel_pid ]] && kill "$qel_pid" 2>/dev/null && wait "$qel_pid" 2>/dev/null
  declare -F set_dpi >/dev/null && set_dpi 96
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

# The system's DPI of the Wine prefix, as Windows keeps it per user; the run
# at 144 (150 %) ends by putting back what was there.
desktop_key='HKCU\Control Panel\Desktop'
set_dpi() {
  if [[ $1 == 96 ]]; then
    wine reg delete "$desktop_key" /v LogPixels /f >/dev/null 2>&1
  else
    wine reg add "$desktop_key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
  fi
}
probe() { wine "$QEL_WINDOW_PROBE" com.vandremoor.ssh-assistant.main "$@" | tr -d '\r'; }
cover_pid=
stop_cover() {
  [[ -n $cover_pid ]] && kill "$cover_pid" 2>/dev/null && wait "$cover_pid" 2>/dev/null
  cover_pid=
}

# Starts qel.exe and waits for its window (in $window).
start_window() { # dpi
  local dpi=$1
  # The instance before may still be letting go of its claim in the
  # wineserver just after its process ended: a start that then hands over to
  # it (and ends at once, with no window) is made again.
  local starts=0
  window=
  for _ in $(seq 600); do
    if [[ -z $qel_pid ]] && ((starts < 3)); then
      wine "$qel" >"$work/first-$dpi.out" 2>&1 &
      qel_pid=$!
      starts=$((starts + 1))
    fi
    window=$(xdotool search --name '^QEL$' 2>/dev/null | head -n 1)
    [[ -n $window ]] && break
    if [[ -n $qel_pid ]] && ! kill -0 "$qel_pid" 2>/dev/null; then
      wait "$qel_pid"
      qel_pid=
    fi
    sleep 0.1
  done
  if [[ -z $window ]]; then
    check "a window titled QEL appeared at $dpi DPI" false
    cat "$work/first-$dpi.out"
    return 1
  fi
  echo "ok: a window titled QEL"
}

# Closing the window (as its close box does) ends the program with status 0.
close_window() {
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
}

# One run of the window at the given DPI: its size and place scale with it
# (the program is DPI-aware per monitor, so the system does not stretch it).
run_at() {
  local dpi=$1 scale_width scale_height
  echo "--- at $dpi DPI"
  set_dpi "$dpi"
  inner_width=$((1120 * dpi / 96))
  inner_height=$((760 * dpi / 96))
  start_window "$dpi" || return

  # Geometry as Wine gives it to X: the inner area (no window manager draws a
  # frame here), and where it stands on the screen.
  geometry=$(xwininfo -id "$window")
  width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
  height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
  left=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
  top=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
  check "inner area $inner_width x $inner_height (got ${width} x ${height})" \
    test "$width" = "$inner_width" -a "$height" = "$inner_height"
  # Centred: the frame is a few pixels wide and the title bar some 20 high
  # (times the scale).
  local want_left=$(((screen_width - inner_width) / 2)) want_top=$(((screen_height - inner_height) / 2))
  check "centred (left $left, about $want_left)" \
    test $((left - want_left)) -ge $((-12 * dpi / 96)) -a $((left - want_left)) -le $((12 * dpi / 96))
  check "centred (top $top, about $want_top)" \
    test $((top - want_top)) -ge $((-30 * dpi / 96)) -a $((top - want_top)) -le $((30 * dpi / 96))
  check "the same inner size seen from Windows" test "$(probe client)" = "$inner_width $inner_height"
  local min_width=$((720 * dpi / 96)) min_height=$((620 * dpi / 96))
  check "minimum inner size $min_width x $min_height (got $(probe shrink))" \
    test "$(probe client)" = "$min_width $min_height"

  # Moved to a monitor of another DPI, the window takes the frame the system
  # suggests (Wine has one DPI for all monitors and never says so itself).
  local moved
  # (Wine keeps the window's DPI as it was: the frame is one its minimum
  # allows at either DPI.)
  moved=$(probe dpi-changed "$dpi" 100 50 1400 1100)
  check "on a DPI change it takes the suggested frame (got: $moved)" test "$moved" = "100 50 1400 1100"

  if [[ $dpi == 96 ]]; then
    # With no view (the stand-in never makes one) the window shows its own
    # background: the page's, not white.
    local colour
    colour=$(import -window "$window" -crop 1x1+40+40 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1)
    check "the window's background is the page's (#080C12, got $colour)" test "$colour" = "#080C12"
    check "the icon reaches the desktop" grep -q 'Icon (32 x 32)' <<<"$(xprop -id "$window" _NET_WM_ICON)"
    # Hosting WebView2, whose browser process runs as the same user and may
    # need its handles, qel.exe keeps the system's access list.
    check "qel.exe keeps the system's access list (got: $(probe access))" test "$(probe access)" = open

    # One instance per user: a second start brings the first window forward,
    # from behind another program's window and from the taskbar, and ends
    # with status 0.
    for how in covered minimised; do
      wine "$QEL_WINDOW_PROBE" - cover >"$work/cover.out" 2>&1 &
      cover_pid=$!
      for _ in $(seq 300); do grep -q covered "$work/cover.out" 2>/dev/null && break; sleep 0.1; done
      [[ $how == minimised ]] && probe minimize >/dev/null
      local before=front
      probe foreground >/dev/null || before=behind
      check "QEL is not in front before the second start ($how)" test $before = behind
      timeout 60 wine "$qel" >"$work/second.out" 2>&1
      status=$?
      check "a second start ends with status 0 (got $status)" test $status = 0
      local front=1
      for _ in $(seq 100); do probe foreground >"$work/front.out" && { front=0; break; }; sleep 0.1; done
      check "the second start brought the window forward ($how; $(tr '\n' ' ' <"$work/front.out"))" test $front = 0
      stop_cover
    done
    check "the first instance keeps running" kill -0 "$qel_pid"
    check "still one window" test "$(xdotool search --name '^QEL$' | wc -l)" = 1
  fi

  close_window
}

# A window larger than the screen at this DPI (200 %: 2240 x 1520 inside, as
# 1120 x 760 is on a 1366 x 768 screen at 100 %): its first frame is fitted
# into the work area, title bar and all, as large as the area allows in the
# direction that does not fit and centred in the other.
run_too_large() {
  local dpi=$1
  echo "--- at $dpi DPI, larger than the screen"
  set_dpi "$dpi"
  start_window "$dpi" || return
  local l t r b al at ar ab
  read -r l t r b al at ar ab < <(probe frame)
  check "the frame ($l $t $r $b) lies in the work area ($al $at $ar $ab)" \
    test "$l" -ge "$al" -a "$t" -ge "$at" -a "$r" -le "$ar" -a "$b" -le "$ab"
  check "as tall as the work area (got $((b - t)), area $((ab - at)))" test $((b - t)) = $((ab - at))
  check "as wide as the work area (got $((r - l)), area $((ar - al)))" test $((r - l)) = $((ar - al))
  # Its minimum (1440 x 1240 inside) is capped at the screen's height: shrunk,
  # it gets narrower but stays as tall as the work area.
  probe shrink >/dev/null
  local l2 t2 r2 b2
  read -r l2 t2 r2 b2 _ < <(probe frame)
  check "shrunk: narrower, still as tall as the work area (got $l2 $t2 $r2 $b2)" \
    test $((r2 - l2)) -lt $((r - l)) -a $((r2 - l2)) -ge 1440 -a $((b2 - t2)) = $((ab - at))
  close_window
}

# With a runtime that answers for its environment but is still making the view
# (QEL_SILENT_RUNTIME=environment): closing the window then is a normal end,
# status 0; and a start right after the close opens a window of its own while
# the first process still waits (some seconds) for the engine to end.
run_closed_while_creating() {
  echo "--- closed while the view is being made, and started again at once"
  set_dpi 96
  export QEL_SILENT_RUNTIME=environment
  if start_window 96; then
    local first=$qel_pid
    probe close
    for _ in $(seq 100); do
      [[ -z $(xdotool search --name '^QEL$' 2>/dev/null) ]] && break
      sleep 0.1
    done
    qel_pid=
    if start_window again; then
      check "the second start opened a window while the first still waited for the engine" \
        kill -0 "$first"
      wait "$first"
      status=$?
      check "closed while the view was being made: status 0 (got $status)" test $status = 0
      close_window
    fi
  fi
  unset QEL_SILENT_RUNTIME
}

# The window at 144 DPI (1680 x 1140 inside) needs a screen larger than that.
read -r screen_width screen_height < <(xwininfo -root | sed -n 's/^ *Width: //p; s/^ *Height: //p' | paste -sd' ')
check "a screen of at least 1720 x 1200 (got $screen_width x $screen_height)" \
  test "$screen_width" -ge 1720 -a "$screen_height" -ge 1200
run_at 96
run_at 144
run_too_large 192
run_closed_while_creating
set_dpi 96
if ((failures)); then
  echo "--- qel.exe said:"
  cat "$work"/first-*.out "$work/second.out" 2>/dev/null
  exit 1
fi
