#!/usr/bin/env bash
# The tests, as named jobs, each configured by its preset (CMakePresets.json).
#   bash tools/test.sh          what a contributor runs on every change: the
#                               jobs deps, format, build, tests and media; it
#                               ends by naming the jobs it did not run
#   bash tools/test.sh --all    every job (CI runs this: .ci/run)
#   bash tools/test.sh JOB...   the jobs named, in the order below
# The jobs, in their order:
#   deps     the Debian packages of the jobs that run (each script's own
#            list), first, so that a missing package fails here
#   format   every C++ file as its .clang-format lays it out
#   build    the dev preset (RelWithDebInfo, -Werror) in build/
#   tests    every test group of build/, one at a time, crash_tests last
#   media    the tools on each file system the machine can mount
#            (tools/test-media.sh says why it skips one)
#   asan     the asan preset (AddressSanitizer and UndefinedBehaviorSanitizer)
#            in build-san/, built and every test group run
#   tsan     the tsan preset (ThreadSanitizer) in build-tsan/, the same
#   aarch64  the aarch64 preset, its tests under qemu (tools/test-aarch64.sh)
#   fuzz     each fuzz target for 30 s (fuzz/run.sh)
#   bench    the bench preset: the benchmarks built, not run
#   package  the release preset installed and packaged (tools/package_check.sh)
#   windows  the mingw preset, its tests under Wine (tools/test-windows.sh)
#   web      the web preset, the page in headless Chromium (tools/test-web.sh)
# A job's output goes to build-logs/JOB.log; a line or two of its results
# shows as it runs. A job that fails prints "job JOB failed" after its log;
# the other jobs still run (but tests and media, which need build), and
# the run ends with a line per job and fails if any job did. qmtools itself
# is installed system-wide only in CI (CI=true), and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=(deps format build tests media asan tsan aarch64 fuzz bench package windows web)
EVERYDAY=(deps format build tests media)

usage() {
  echo "usage: bash tools/test.sh [--all | JOB...]" >&2
  echo "jobs: ${JOBS[*]}" >&2
  exit 2
}
declare -A wanted=()
if [ $# -eq 0 ]; then
  for j in "${EVERYDAY[@]}"; do wanted[$j]=1; done
elif [ "$1" = --all ] && [ $# -eq 1 ]; then
  for j in "${JOBS[@]}"; do wanted[$j]=1; done
else
  for j in "$@"; do
    [[ " ${JOBS[*]} " == *" $j "* ]] || usage
    wanted[$j]=1
  done
fi

jobs=$(nproc 2>/dev/null || echo 2)
logs=$PWD/build-logs
mkdir -p "$logs"
started=$SECONDS
counts=$logs/test-counts
: >"$counts"

# A result line of the job that runs, shown as it runs (the job's own
# output goes to its log).
say() { echo "$*" >&3; }

# ---- test groups
# Runs the tests of a build, one group (test program) at a time, with a
# line per group; the crash tests last, as they take longest.
run_group() {  # PRESET BUILD GROUP
  local preset=$1 build=$2 group=$3 t0=$SECONDS result
  echo "-- $build: $group"
  ctest --preset "$preset" -j "$jobs" -L "^$group\$"
  result=$(sed -n 's/^\(100% tests passed, 0 tests failed out of \([0-9]*\)\)$/\2/p' "$log" | tail -n 1)
  say "-- $group: 100% tests passed, 0 tests failed out of ${result:-0} ($((SECONDS - t0)) s)"
  echo "$build ${result:-0}" >>"$counts"
}
run_tests() {  # PRESET BUILD
  local preset=$1 build=$2 group
  for group in $(ctest --test-dir "$build" --print-labels | sed -n 's/^  //p'); do
    [ "$group" = crash_tests ] && continue
    run_group "$preset" "$build" "$group"
  done
  say "   crash_tests kill qmconv and qmwide at every system call of a run and check after each"
  say "   kill that every file holds its old or its new bytes; then run many at once in one directory"
  run_group "$preset" "$build" crash_tests
}
# COMMAND... with the lines of its output that match PATTERN shown.
results_of() {  # PATTERN COMMAND...
  local pattern=$1 out
  shift
  out=$(mktemp)
  local status=0
  "$@" 2>&1 | tee "$out" || status=$?
  grep -E "$pattern" "$out" | sed 's/^/   /' >&3 || true
  rm -f "$out"
  return "$status"
}

# ---- the jobs
title_deps="packages: those of every job that runs, each script's own list"
job_deps() {
  # The build's and the tests' own (acl: setfacl gives the hostile-directory
  # tests their ACLs).
  bash tools/deps.sh cmake make g++ libgtest-dev libgmock-dev libicu-dev libxxhash-dev acl
  [ -z "${wanted[format]:-}" ] || bash tools/deps.sh clang-format
  [ -z "${wanted[bench]:-}" ] || bash tools/deps.sh libbenchmark-dev
  export QM_DEPS_ONLY=1
  [ -z "${wanted[media]:-}" ] || bash tools/test-media.sh
  [ -z "${wanted[aarch64]:-}" ] || bash tools/test-aarch64.sh
  [ -z "${wanted[fuzz]:-}" ] || bash fuzz/run.sh
  [ -z "${wanted[package]:-}" ] || bash tools/package_check.sh
  [ -z "${wanted[windows]:-}" ] || bash tools/test-windows.sh
  # The page's test skips, saying why, where its packages cannot be had.
  [ -z "${wanted[web]:-}" ] || results_of '^SKIPPED' bash tools/test-web.sh
}

title_format="layout: every C++ file as its .clang-format lays it out"
job_format() { git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; }

title_build="build: the dev preset (-Werror) in build/"
job_build() {
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
}

title_tests="tests: every group of build/"
job_tests() { run_tests dev build; }

title_media="file systems: ext4, xfs, btrfs, tmpfs, overlayfs; FAT, exFAT, NTFS through FUSE (tools/test-media.sh)"
job_media() { results_of '.' bash tools/test-media.sh build; }

title_asan="the asan preset (-Werror, AddressSanitizer, UndefinedBehaviorSanitizer) in build-san/, every group"
job_asan() {
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  run_tests asan build-san
}

title_tsan="the tsan preset (-Werror, ThreadSanitizer) in build-tsan/, every group"
job_tsan() {
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  run_tests tsan build-tsan
}

title_aarch64="aarch64: the aarch64 preset, unit and end-to-end tests under qemu-aarch64-static"
job_aarch64() { results_of '^[0-9]+% tests passed' bash tools/test-aarch64.sh; }

title_fuzz="fuzz: each target for 30 s under ASan and UBSan (the fuzz preset)"
job_fuzz() { results_of 'no finding|FINDING' bash fuzz/run.sh 30; }

title_bench="benchmarks: the bench preset built, not run (they are measured by hand: README)"
job_bench() {
  cmake --preset bench
  cmake --build --preset bench -j "$jobs"
}

title_package="package check: the release preset installed and packaged"
job_package() { results_of '^== |Depends:|^  no tags' bash tools/package_check.sh; }

title_windows="Windows: the mingw preset, its tests under Wine"
job_windows() { results_of '^[0-9]+% tests passed|^== ' bash tools/test-windows.sh; }

title_web="the page: both tools' end-to-end cases through it in headless Chromium, against the tools' own output"
job_web() { results_of '^page: |SKIPPED' env QM_NATIVE_BUILD=build bash tools/test-web.sh; }

# ---- running them
declare -A outcome=() took=()
run_job() {  # JOB
  local name=$1 title_var="title_$1" log=$logs/$1.log t0=$SECONDS status=0
  echo
  echo "== job $name: ${!title_var}"
  # The job in a shell of its own, stopping at its first failing command
  # (set -e holds there only when the shell is not itself tested).
  set +e
  (
    set -euo pipefail
    log=$log
    "job_$name"
  ) 3>&1 >"$log" 2>&1
  status=$?
  set -e
  took[$name]=$((SECONDS - t0))
  if [ "$status" -eq 0 ]; then
    outcome[$name]=passed
    echo "   (${took[$name]} s)"
    return 0
  fi
  outcome[$name]=failed
  # The log without the lines of the tests that passed.
  grep -Ev '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" || true
  echo "job $name failed (exit status $status, after ${took[$name]} s; log: $log)"
}

for name in "${JOBS[@]}"; do
  [ -n "${wanted[$name]:-}" ] || continue
  if [ "${outcome[deps]:-}" = failed ]; then
    outcome[$name]="not run: deps failed"
  elif [[ "$name" =~ ^(tests|media)$ ]] && [ -n "${wanted[build]:-}" ] && [ "${outcome[build]}" != passed ]; then
    outcome[$name]="not run: build failed"
  else
    run_job "$name"
  fi
done

echo
echo "== jobs"
failed=0
for name in "${JOBS[@]}"; do
  [ -n "${wanted[$name]:-}" ] || continue
  [ "${outcome[$name]}" = passed ] || failed=1
  if [ -n "${took[$name]:-}" ]; then
    printf '%5d s  %-8s %s\n' "${took[$name]}" "$name" "${outcome[$name]}"
  else
    printf '         %-8s %s\n' "$name" "${outcome[$name]}"
  fi
done
printf '%5d s  in all\n' $((SECONDS - started))
if [ -s "$counts" ]; then
  echo "through ctest: $(awk '{ n += $2 } END { print n }' "$counts") tests passed, in" \
    "$(awk '{ print $1 "/" }' "$counts" | sort -u | tr '\n' ' ')"
fi
not_run=()
for name in "${JOBS[@]}"; do [ -n "${wanted[$name]:-}" ] || not_run+=("$name"); done
if [ ${#not_run[@]} -gt 0 ]; then
  echo "not run: ${not_run[*]} (bash tools/test.sh --all runs every job, as CI does; bash tools/test.sh JOB... those named)"
fi
[ "$failed" -eq 0 ] || {
  echo "test.sh: failed: $(for n in "${JOBS[@]}"; do [ "${outcome[$n]:-passed}" = passed ] || printf '%s ' "$n"; done)" >&2
  exit 1
}
