#!/usr/bin/env bash
# The tests.
#   bash tools/test.sh         what a contributor runs on every change: the
#                              layout check, the -Werror build, every test
#                              group, the tools on each file system the
#                              machine can mount (tools/test-media.sh says
#                              why it skips one); it ends by naming what it
#                              did not run
#   bash tools/test.sh --all   all of that, then the tests under ASan and
#                              UBSan, aarch64 under qemu, fuzzing, the
#                              benchmarks' build, the package check, Windows
#                              under Wine and the page in Chromium (CI runs
#                              this: .ci/run)
# Each step prints its time. The compilers' and the test programs' output
# goes to logs in build-logs/, shown when a step fails. The programs, the
# tests and the benchmarks are built with -Werror. Missing build packages
# are installed and stay installed (see README); qmtools itself is
# installed system-wide only in CI (CI=true), and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."

all=no
case "${1:-}" in
  "") ;;
  --all) all=yes ;;
  *)
    echo "usage: bash tools/test.sh [--all]" >&2
    exit 2
    ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
logs=$PWD/build-logs
mkdir -p "$logs"
started=$SECONDS
tests_passed=0

# ---- steps and their times
step_title=
step_started=0
summary=()
end_step() {
  [ -n "$step_title" ] || return 0
  local took=$((SECONDS - step_started))
  echo "   ($took s)"
  summary+=("$(printf '%5d s  %s' "$took" "$step_title")")
  step_title=
}
step() {  # TITLE: ends the step before, with its time, and starts this one
  end_step
  step_title=$1
  step_started=$SECONDS
  echo
  echo "== $1"
}

# LOG COMMAND...: runs COMMAND with its output in build-logs/LOG; when it
# fails, shows the log and stops.
quiet() {
  local log=$logs/$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "test.sh: failed: $* (the output above is in $log)" >&2
    exit 1
  fi
}

# LOG PATTERN COMMAND...: as quiet, and when it passes shows the lines of
# the log that match PATTERN (the script's own headers and results).
quiet_script() {
  local log=$1 pattern=$2
  shift 2
  quiet "$log" "$@"
  grep -E "$pattern" "$logs/$log" | sed 's/^/   /' || true
}

# Runs the tests of the build in $1, one group (test program) at a time,
# with a line per group; the crash tests last, as they take longest. A
# failing group's log is shown without the lines of the tests that passed.
run_group() {  # BUILD GROUP
  local build=$1 group=$2 log=$logs/$1-$2.log result
  local t0=$SECONDS
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L "^$group\$" >"$log" 2>&1; then
    grep -Ev '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" || true
    echo "test.sh: $group failed in $build (log: $log)" >&2
    exit 1
  fi
  result=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no tests")
  echo "-- $group: $result ($((SECONDS - t0)) s)"
  local count
  count=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log" | head -1)
  tests_passed=$((tests_passed + ${count:-0}))
}
run_tests() {
  local build=$1 group
  for group in $(ctest --test-dir "$build" --print-labels | sed -n 's/^  //p'); do
    [ "$group" = crash_tests ] && continue
    run_group "$build" "$group"
  done
  echo "   crash_tests kill qmconv and qmwide at every system call of a run and check after each"
  echo "   kill that every file holds its old or its new bytes; then run many at once in one directory"
  run_group "$build" crash_tests
}

step "packages for the build and the tests"
bash tools/deps.sh cmake make g++ libgtest-dev libgmock-dev libicu-dev libxxhash-dev

# --- hostile-directory tests: setfacl gives the files they check ACLs on
bash tools/deps.sh acl
# --- end hostile-directory tests

step "layout: every C++ file as its .clang-format lays it out"
bash tools/deps.sh clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

step "build (-Werror) and test, in build/"
quiet build-configure.log cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
quiet build.log cmake --build build -j "$jobs"
run_tests build

step "file systems: ext4, xfs, btrfs, tmpfs, overlayfs; FAT, exFAT, NTFS through FUSE (tools/test-media.sh)"
bash tools/test-media.sh build

if [ "$all" = no ]; then
  end_step
  echo
  echo "== not run (bash tools/test.sh --all runs them all, as CI does; each alone:)"
  echo "   the tests under ASan and UBSan     cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON && cmake --build build-san -j && ctest --test-dir build-san -j"
  echo "   aarch64 under qemu                 bash tools/test-aarch64.sh"
  echo "   fuzzing, 30 s a target             bash fuzz/run.sh 30"
  echo "   the benchmarks' build              cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON && cmake --build build-bench -j"
  echo "   the package check                  bash tools/package_check.sh"
  echo "   Windows under Wine                 bash tools/test-windows.sh"
  echo "   the page in headless Chromium      bash tools/test-web.sh"
else
  step "build (-Werror) and test with AddressSanitizer and UndefinedBehaviorSanitizer, in build-san/"
  quiet build-san-configure.log cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON
  quiet build-san.log cmake --build build-san -j "$jobs"
  run_tests build-san

  # --- aarch64 cross build, tests under qemu (tools/test-aarch64.sh) ---
  step "aarch64 cross build, unit and end-to-end tests under qemu-aarch64-static"
  quiet_script aarch64.log '^[0-9]+% tests passed' bash tools/test-aarch64.sh
  # --- end aarch64 ---

  step "fuzz each target for 30 s under ASan and UBSan"
  bash tools/deps.sh clang libclang-rt-14-dev
  quiet_script fuzz.log 'no finding|FINDING' bash fuzz/run.sh 30

  step "benchmarks: built, not run (they are measured by hand: README)"
  bash tools/deps.sh libbenchmark-dev
  quiet build-bench-configure.log cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON -DQM_WERROR=ON
  quiet build-bench.log cmake --build build-bench -j "$jobs"

  step "package check"
  quiet_script package.log '^== |Depends:|^  no tags' bash tools/package_check.sh

  # ---- Windows build (mingw-w64), its tests under Wine
  step "Windows build and tests under Wine"
  quiet_script windows.log '^[0-9]+% tests passed|^== ' bash tools/test-windows.sh
  # ----

  # ---- The page: WebAssembly build, driven in headless Chromium
  step "the page: both tools' end-to-end cases through it in headless Chromium, against the tools' own output"
  quiet_script web.log '^page: |SKIPPED' env QM_NATIVE_BUILD=build bash tools/test-web.sh
  # ----
fi

end_step
echo
echo "== times"
printf '%s\n' "${summary[@]}"
printf '%5d s  in all\n' $((SECONDS - started))
echo "the test groups of build/$([ "$all" = yes ] && echo " and build-san/") through ctest:"
echo "tests: $tests_passed passed, 0 failed"
