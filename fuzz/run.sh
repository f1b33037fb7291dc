#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, starting from
# the committed seed corpus. The corpus is copied to a scratch directory
# first, so the run never changes the tree. Any finding fails the run; the
# input that caused it is kept in fuzz-findings/ for adding to the corpus.
# An input that runs longer than 10 s counts as a finding (a hang).
# Inputs may grow to 300 000 bytes, past the widener's 256 KiB and the
# converter's 64 KiB stream buffers; libFuzzer grows them step by step, so
# most stay small.
#   fuzz/run.sh [SECONDS_PER_TARGET]
# With QM_FUZZ_CORPUS_OUT=DIR the grown corpora are kept in DIR/<target>/
# (for fuzz/coverage.sh DIR).
# CI runs 30 s per target; a longer run before a release:
#   bash fuzz/run.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
max_len=300000
jobs=$(nproc 2>/dev/null || echo 2)
build=build-fuzz  # the fuzz preset's

bash tools/deps.sh clang libclang-rt-14-dev libxxhash-dev
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only
cmake --preset fuzz >/dev/null
targets=(fuzz_cfg fuzz_index_set fuzz_widen fuzz_resolve fuzz_command_line)
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets run side by side, each on one core.
fuzz_one() {
  local t=$1
  mkdir -p "$work/$t"
  cp fuzz/corpus/"$t"/* "$work/$t"/
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$t-" \
    "$work/$t" >"$work/$t.log" 2>&1
}
pids=()
for t in "${targets[@]}"; do
  echo "== $t: ${seconds} s from $(ls fuzz/corpus/"$t" | wc -l) seeds"
  fuzz_one "$t" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$work/$t.log"
  if ! wait "${pids[$i]}"; then
    failed=1
    tail -n 40 "$log"
    mkdir -p fuzz-findings
    cp "$work/$t"-* fuzz-findings/ 2>/dev/null || true
    echo "$t: FINDING (input kept in fuzz-findings/)"
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "$t: $runs inputs run, no finding ($cov, corpus grew to $(ls "$work/$t" | wc -l) inputs)"
done
if [ -n "${QM_FUZZ_CORPUS_OUT:-}" ]; then
  for t in "${targets[@]}"; do
    mkdir -p "$QM_FUZZ_CORPUS_OUT/$t"
    cp "$work/$t"/* "$QM_FUZZ_CORPUS_OUT/$t"/
  done
fi
exit "$failed"
