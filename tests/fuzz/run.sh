#!/usr/bin/env bash
# Builds the libFuzzer programs (clang) and runs each fuzz target in turn, one
# process at a time, until it has made RUNS executions or spent SECONDS seconds,
# whichever comes first. New inputs go to a work folder, beside the seed corpus
# in the repository; a finding leaves its crash file there and stops the run.
#
#   tests/fuzz/run.sh [TARGET...]       (default: all targets)
#   RUNS=10000000 SECONDS_PER_TARGET=1800 BUILD_DIR=build-fuzz WORK=/tmp/qel-fuzz
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build-fuzz}
work=${WORK:-/tmp/qel-fuzz}
runs=${RUNS:-10000000}
seconds=${SECONDS_PER_TARGET:-1800}
targets=("$@")
((${#targets[@]})) || targets=(request_dispatch text_helpers base64 freerdp_output)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_WINDOW=OFF -DQEL_FUZZ=ON >/dev/null
for t in "${targets[@]}"; do
  cmake --build "$build" --target "qel_fuzz_$t" -j"$(nproc)" >/dev/null
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  log="$work/$t/fuzz.log"
  echo "==> $t: up to $runs executions or $seconds s (log: $log)"
  start=$(date +%s)
  if "$build/tests/fuzz/qel_fuzz_$t" -runs="$runs" -max_total_time="$seconds" \
      -artifact_prefix="$work/$t/findings/" -print_final_stats=1 \
      "$work/$t/corpus" "$top/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    result="no finding"
  else
    result="FINDING (see $work/$t/findings/)"
    status=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "    $t: $execs executions in $(($(date +%s) - start)) s, $result"
done
exit $status
