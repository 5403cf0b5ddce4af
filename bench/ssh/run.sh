#!/usr/bin/env bash
# Runs the SSH benchmark (already built) as root and prints its table.
#   bench/ssh/run.sh [path/to/qel_ssh_bench] [--cooked]
# Default binary: build/bench/ssh/qel_ssh_bench under the repository.
# --cooked: only a user's cat in a normal (cooked) terminal, timed by the server,
# the pump through qel-bridge beside OpenSSH's ssh (median of 5 runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$here/../../build/bench/ssh/qel_ssh_bench
if [[ $# -gt 0 && $1 != --* ]]; then
  binary=$1
  shift
fi
if [[ ! -x $binary ]]; then
  echo "no benchmark binary at $binary; build the target qel_ssh_bench first" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$binary" "$@"
fi
exec "$binary" "$@"
