#!/usr/bin/env bash
# Runs a Windows console program under Wine, headless: the tests' emulator for
# the Windows build. WINEPREFIX comes from the caller (scripts/test.sh makes one
# and keeps a wineserver alive for the whole run); without it, a prefix under
# the system's temporary folder is used.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/qel-wine-prefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
