#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the backend and qel-bridge.exe
# with mingw-w64 into build-windows/ (only what is tested) and, when the
# WebView2 SDK is there (../shared/third_party/webview2 beside the checkout, or
# the folder in QEL_WEBVIEW2_SDK), the window program qel.exe and its package;
# runs its tests under Wine, then drives qel-bridge.exe through the SSH and
# bridge integration tests of the Linux build (default build/, which must have
# been built) against a real sshd on loopback. One Wine prefix and one
# wineserver serve the whole stage; the server is stopped (by its pid) at the
# end. Exits non-zero if anything fails or was skipped (see
# scripts/test-skips.sh; QEL_ALLOW_SKIPS=1 accepts skips). Without the SDK the
# tests of qel.exe are listed as skipped. QEL_WINDOWS_BUILD_DIR and
# QEL_BUILD_DIR pick other folders. With --build-only it only builds (what
# scripts/test.sh starts early, beside the Linux tests).
set -uo pipefail
build_only=0
[[ ${1:-} == --build-only ]] && build_only=1
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
win_dir=${QEL_WINDOWS_BUILD_DIR:-build-windows}
linux_dir=${QEL_BUILD_DIR:-build}
started=$(date +%s)
source "$top/scripts/test-skips.sh"

step() { printf '\n==> %s (%ss)\n' "$*" $(($(date +%s) - started)); }

export WINEPREFIX=$top/$win_dir/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY

status=0
wineserver_pid=
xvfb_pid=
stop_display() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
}
stop_wineserver() {
  if [[ -n $wineserver_pid ]]; then
    # Asks this prefix's server (ours) to end its programs and itself: killed
    # alone, it would leave Wine's services of the prefix blocked for good.
    wineserver -k 2>/dev/null || kill "$wineserver_pid" 2>/dev/null
    wait "$wineserver_pid" 2>/dev/null
    wineserver_pid=
  fi
}
trap 'stop_wineserver; stop_display; skips_cleanup' EXIT

step "Windows build ($win_dir/)"
targets=(qel-bridge qel-rdp-watch)
# The window program compiles against Microsoft's WebView2 SDK headers, kept
# beside the checkout; without them it and the package (which holds it) are
# left out, and everything else is built and tested as usual.
webview2_sdk=${QEL_WEBVIEW2_SDK:-$top/../shared/third_party/webview2}
sdk_setting=(-UQEL_WEBVIEW2_SDK)
if [[ -d $webview2_sdk ]]; then
  webview2_sdk=$(cd "$webview2_sdk" && pwd)
  sdk_setting=(-DQEL_WEBVIEW2_SDK="$webview2_sdk")
else
  echo "WebView2 SDK not found at $webview2_sdk: the window program qel.exe and the package are" \
    "not built, and their tests are skipped"
  webview2_sdk=
fi
cmake -S . -B "$win_dir" --toolchain cmake/windows-x86_64-toolchain.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${sdk_setting[@]}" >/dev/null || exit 1
build_targets=$(cmake --build "$win_dir" --target help)
if [[ -n $webview2_sdk ]]; then
  if grep -qx '\.\.\. qel' <<<"$build_targets"; then
    targets+=(qel qel-windows-package)
  else
    echo "This checkout's Windows build has no window program (target qel): qel.exe and the package are skipped"
  fi
fi
# Every test program of the Windows build, and the bridge.
mapfile -t test_targets < <(sed -n 's/^\.\.\. \(qel_[a-z0-9_]*_tests[a-z0-9_]*\)$/\1/p' <<<"$build_targets")
cmake --build "$win_dir" -j"$jobs" --target "${targets[@]}" "${test_targets[@]}" || exit 1
((build_only)) && exit 0

step "Wine prefix and wineserver"
# The window tests show windows, and a wineserver's desktop takes its display
# from the first program that uses it: the stage's programs share one virtual
# display (Xvfb picks a free number, and never resets when its last client
# leaves, which would drop a program connecting meanwhile) from the start.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
[[ -s $display_file ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$display_file")
rm -f "$display_file"
# One server for every program of the stage; without it each test program
# would start (and wait for) its own.
wineserver -f -p &
wineserver_pid=$!
# A new prefix is made on the display: made without one, its desktop keeps
# Wine's display-less driver (no windows at all, or a 1024 x 768 work area
# that the window tests' geometry then fails on).
mkdir -p "$WINEPREFIX"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
fi
# The first program in a new server starts Wine's own background services,
# which would inherit (and hold open) a test's output pipes: start them here,
# on nothing.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

# Every GoogleTest program of the stage writes its report here, where its
# skipped cases are found by name: the Windows programs run whole (one ctest
# test each), and so do the Linux programs that drive qel-bridge.exe below.
# The Windows programs need the folder as a Windows path (a Unix one is taken
# as relative to their working folder).
gtest_results=$top/$win_dir/gtest-results
rm -rf "$gtest_results"
mkdir -p "$gtest_results"
export GTEST_OUTPUT="xml:$(winepath -w "$gtest_results")\\"

step "Windows tests under Wine ($win_dir/)"
run_ctest "$win_dir" --no-tests=error || status=1

step "qel-bridge.exe against sshd (the integration tests of $linux_dir/)"
if [[ ! -x $linux_dir/tests/ssh/qel_ssh_integration_tests ]]; then
  echo "missing $linux_dir/: run the normal build first"
  status=1
else
  launcher=$top/$win_dir/qel-bridge-under-wine.sh
  printf '#!/bin/sh\nexec wine %q "$@"\n' "$top/$win_dir/bin/qel-bridge.exe" >"$launcher"
  chmod +x "$launcher"
  export QEL_TEST_BRIDGE=$launcher
  # What Wine's message table says for a refused connect (WSAECONNREFUSED).
  export QEL_TEST_REFUSED_TEXT="Connection refused. (os error 10061)"
  # Key files are named to the Windows program by their path on Wine's drive Z:.
  export QEL_TEST_WINDOWS_PATHS=1
  export GTEST_OUTPUT=xml:$gtest_results/
  run() { # program, gtest filter
    echo "--- $1 ($2)"
    "$linux_dir/tests/$1" --gtest_filter="$2" --gtest_brief=1 || status=1
  }
  # Host-key question and trust, login on IPv4 and IPv6, wrong password, closed
  # port, resize, byte-exact large output, Ctrl+C, a server that dies,
  # disconnect, a 1 MiB paste with echo off; the servers users meet (ed25519,
  # ECDSA and RSA host keys, a server hardened to ed25519, curve25519 and AEAD
  # ciphers, weak-only servers, dropbear); hostile input lines, a 64 MiB line,
  # input closed mid-connect; the protocol. Left out: tests that run the session
  # thread inside the Linux test process, and those that need a network
  # namespace or Linux's core-file settings.
  run ssh/qel_ssh_integration_tests \
    'SshConnect.*:SshSession.*:SshPaste.MixedSizePastesArriveWholeAndInOrder:SshServerVariety.*'
  # Key files of every kind against sshd; the agent, memory and file-mode cases
  # are Linux matters.
  run ssh/qel_ssh_integration_tests 'KeyLogin.ErrorsComeInTheirOrderAfterTheHostKey:KeyLogin.EveryKindOfKeyFileLogsIn'
  run hosts/qel_bridge_faults_tests \
    'BridgeFaults.HostileLinesAreRefusedAndTheNextLineIsUnharmed:BridgeFaults.ASixtyFourMebibyteLineIsRefusedWithoutBeingHeld:BridgeFaults.InputClosedMidConnectStillAnswersAndClosesTheSession'
  run hosts/qel_bridge_protocol_tests 'BridgeProtocol.*'

  # qel.exe itself, hosting a stand-in WebView2 runtime of the Windows build
  # (registered as the runtime is), with a test of the Linux build playing the
  # page: commands and answers, events as JSON and as shared buffers, an SSH
  # session against sshd, the page's resources and every refusal, script
  # dialogs, lost processes, window changes, and the references and threads
  # of every call. Without the WebView2 SDK (no qel.exe) its cases skip.
  if [[ -n $webview2_sdk && -f $win_dir/bin/qel.exe ]]; then
    export QEL_TEST_WINDOW_PROGRAM=$top/$win_dir/bin/qel.exe
    export QEL_TEST_STAND_IN_RUNTIME=$top/$win_dir/tests/windows/webview2_stand_in/runtime/EmbeddedBrowserWebView.dll
  fi
  run windows/webview2_stand_in/qel_stand_in_runtime_tests "StandInRuntime.*"
fi

skips_from_gtest "$win_dir/ " "$gtest_results"

stop_wineserver
stop_display
# Started by scripts/test.sh, this stage leaves the skips to its summary.
if ((skips_owned)); then
  step "Skipped tests"
  skips_report || status=1
fi
step "Windows stage $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
