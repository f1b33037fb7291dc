#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the tools on
# each file system the machine mounts, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets for a bounded time, then the package check. The programs, the tests
# and the benchmarks are built with -Werror. Missing build packages are
# installed (see README); qmtools itself is installed system-wide only in CI
# (CI=true).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
step() { echo; echo "== $* [$((SECONDS - started)) s]"; }

# Runs the tests of the build in $1, one group (test program) at a time,
# with a line per test; the crash tests last, as they take longest.
run_tests() {
  local build=$1 group
  for group in $(ctest --test-dir "$build" --print-labels | sed -n 's/^  //p'); do
    [ "$group" = crash_tests ] && continue
    echo "-- $group"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L "^$group\$"
  done
  echo "-- crash_tests: kills qmconv and qmwide at every system call of a run and checks after each"
  echo "   kill that every file holds its old or its new bytes; then runs many at once in one directory"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L '^crash_tests$'
}

step "packages for the build and the tests"
bash tools/deps.sh cmake make g++ libgtest-dev libgmock-dev libicu-dev libxxhash-dev

# --- hostile-directory tests: setfacl gives the files they check ACLs on
bash tools/deps.sh acl
# --- end hostile-directory tests

step "layout: every C++ file as its .clang-format lays it out"
bash tools/deps.sh clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

step "build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
run_tests build

step "file systems: ext4, xfs, btrfs, tmpfs, overlayfs; FAT, exFAT, NTFS through FUSE (tools/test-media.sh)"
bash tools/test-media.sh build

step "build and test with sanitizers"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON >/dev/null
cmake --build build-san -j "$jobs"
run_tests build-san

# --- aarch64 cross build, tests under qemu (tools/test-aarch64.sh) ---
step "aarch64 cross build, unit and end-to-end tests under qemu-aarch64-static"
bash tools/test-aarch64.sh
# --- end aarch64 ---

step "fuzz each target for 30 s under ASan and UBSan"
bash tools/deps.sh clang libclang-rt-14-dev
bash fuzz/run.sh 30

step "benchmarks: built, not run (they are measured by hand: README)"
bash tools/deps.sh libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON -DQM_WERROR=ON >/dev/null
cmake --build build-bench -j "$jobs"

step "package check"
bash tools/package_check.sh

# ---- Windows build (mingw-w64), its tests under Wine
step "Windows build and tests under Wine"
bash tools/test-windows.sh
# ----

# ---- The page: WebAssembly build, driven in headless Chromium
step "the page: both tools' end-to-end cases through it in headless Chromium, against the tools' own output"
QM_NATIVE_BUILD=build bash tools/test-web.sh
# ----

step "all tests passed"
