#!/usr/bin/env bash
# Soak figures: 1,000 cycles of connect -> start -> some output -> disconnect
# through one qel-bridge against a throwaway sshd, in the AddressSanitizer build
# with the bridge's own leak check (suppressions: tests/lsan.supp). Prints the
# bridge's open descriptors, threads and resident memory from cycle 100 on, and
# fails if they are not flat or the leak check finds anything. Needs root (it
# starts sshd and creates a test user).
#
#   bench/soak/run.sh [CYCLES]        (default 1000; BUILD_DIR=build-asan)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build-asan}
cycles=${1:-1000}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON \
  -DQEL_WINDOW=OFF >/dev/null
cmake --build "$build" --target qel-bridge qel_bridge_soak_tests -j"$(nproc)" >/dev/null

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
start=$(date +%s)
QEL_SOAK_CYCLES=$cycles QEL_SOAK_FROM=$((cycles >= 500 ? 100 : cycles / 5)) \
  "$build/tests/hosts/qel_bridge_soak_tests" --gtest_brief=1 | grep -E '^soak|FAILED|Failure|Expected|Which'
status=${PIPESTATUS[0]}
echo "soak: $cycles cycles in $(($(date +%s) - start)) s, $([ "$status" -eq 0 ] && echo flat, no leak || echo FAILED)"
exit "$status"
