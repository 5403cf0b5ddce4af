#!/usr/bin/env bash
# Runs the SSH benchmark (already built) as root and prints its table.
#   bench/ssh/run.sh [path/to/qel_ssh_bench]
# Default binary: build/bench/ssh/qel_ssh_bench under the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-$here/../../build/bench/ssh/qel_ssh_bench}
if [[ ! -x $binary ]]; then
  echo "no benchmark binary at $binary; build the target qel_ssh_bench first" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$binary"
fi
exec "$binary"
