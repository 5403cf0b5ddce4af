#!/usr/bin/env bash
# Builds QEL three times and runs every test: the normal build (build/) runs all
# labels (unit, integration, page, window); the AddressSanitizer + UBSan build
# (build-asan/) runs unit and integration, so its qel-bridge is what the
# integration tests drive there; the Windows build (build-windows/, see
# scripts/test-windows.sh) runs its tests under Wine. Exits non-zero if
# anything fails, or if any test was skipped (each is named in the summary;
# QEL_ALLOW_SKIPS=1 accepts skips, on a machine without root for instance).
# QEL_BUILD_DIR and QEL_ASAN_BUILD_DIR pick other build directories.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source "$top/scripts/test-skips.sh"
jobs=$(nproc)
normal_dir=${QEL_BUILD_DIR:-build}
asan_dir=${QEL_ASAN_BUILD_DIR:-build-asan}

step() { printf '\n==> %s\n' "$*"; }

step "Dependencies"
"$top/scripts/install-deps.sh" || exit 1
(cd ui && npm ci --no-audit --no-fund --loglevel=error) || exit 1

status=0
normal="not run" sanitized="not run"
windows_build_log=$(mktemp)
windows_build_pid=
trap skips_cleanup EXIT

build() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs"
}

step "Normal build ($normal_dir/)"
if build "$normal_dir"; then
  # The Windows build needs nothing of the Linux ones: it is made while the
  # Linux tests run, which mostly wait on servers and displays, at the lowest
  # priority so that they keep the machine when they need it. Its stage below
  # then finds it built.
  step "Windows build started in the background (log: $windows_build_log)"
  nice -n 19 "$top/scripts/test-windows.sh" --build-only >"$windows_build_log" 2>&1 &
  windows_build_pid=$!
  step "Tests in $normal_dir/ (all labels)"
  if run_ctest "$normal_dir"; then normal=passed; else normal="tests FAILED" status=1; fi
else
  normal="build FAILED" status=1
fi

step "Sanitizer build ($asan_dir/)"
# GTK, GLib and libsecret keep process-lifetime allocations that LeakSanitizer
# reports as leaks; leaks are not what this build is for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# It runs no window or page tests, so it builds neither the window program nor
# the page bundle.
if build "$asan_dir" -DQEL_SANITIZE=ON -DQEL_WINDOW=OFF; then
  step "Tests in $asan_dir/ (unit, integration)"
  if run_ctest "$asan_dir" -L 'unit|integration'; then
    sanitized=passed
  else
    sanitized="tests FAILED" status=1
  fi
else
  sanitized="build FAILED" status=1
fi

step "Windows build and tests under Wine (scripts/test-windows.sh)"
if [[ -n $windows_build_pid ]]; then
  wait "$windows_build_pid" || echo "(the background Windows build failed; its stage builds again)"
  echo "--- the background Windows build said (last lines):"
  tail -n 15 "$windows_build_log"
fi
rm -f "$windows_build_log"
# Its bridge tests are the integration tests of the normal build.
windows="not run"
if QEL_BUILD_DIR=$normal_dir "$top/scripts/test-windows.sh"; then
  windows=passed
else
  windows=FAILED status=1
fi

step "Summary"
printf '  %-15s %s\n' "$normal_dir/" "$normal" "$asan_dir/" "$sanitized" \
  "${QEL_WINDOWS_BUILD_DIR:-build-windows}/" "$windows"
skips_report || status=1
exit $status
