#!/usr/bin/env bash
# End-to-end figures of the real program beside Debian's Chromium showing the same
# page: start-up, memory (PSS of the process tree) with an SSH session open, and
# keystroke-to-echo time through the whole path, and a large cat drawn in the
# window (time, responsiveness, memory). Prints a table; checks nothing.
#
#   bench/e2e/run.sh [BUILD_DIR] [--runs N] [--keys N] [--lines N] [--flood-mib N] [--no-flood]
#                    [--echo-only | --startup-only | --flood-only]
#
# Needs root (a throwaway user and sshd), Xvfb, WebKitWebDriver, xdotool, xterm and
# chromium (scripts/install-deps.sh installs them). Builds what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ $# -gt 0 ]] && shift

if [[ $(id -u) -ne 0 ]]; then
  echo "bench/e2e: needs root (starts sshd and creates a login user)" >&2
  exit 2
fi
cmake --build "$build" --target qel qel-e2e-peers qel-e2e-x-probe -j2 >/dev/null
exec node "$here/measure.mjs" "$build" "$@"
