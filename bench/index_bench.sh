#!/usr/bin/env bash
# Times qmconv on the largest index set the format allows (32,767 records in
# each of IDX, USF and GPI, and an image for each in the GPD) against copying
# the same input files with cp and syncing them, and shows qmconv's peak
# memory for 10 and for 32,767 records. Not a test: run it by hand.
#
#   bash bench/index_bench.sh [RUNS]     (default 5 runs of each, median shown)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmconv qmsample >/dev/null
qmconv=$build/qmconv
qmsample=$build/qmsample

work=$(mktemp -d "${TMPDIR:-/tmp}/qmbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Peak memory of one command, in KiB.
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
else
  c++ -O2 -o "$work/index_peak" "$root/bench/index_peak.cpp"
  peak() { "$work/index_peak" "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
fi

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

mkdir "$work/src10" "$work/src"
(cd "$work/src10" && "$qmsample" index MEMO 10)
(cd "$work/src" && "$qmsample" index MEMO 32767)
inputs=(MEMO.IDX MEMO.USF MEMO.GPI MEMO.GPD)
echo "Input set (32,767 records):"
for f in "${inputs[@]}"; do printf '  %-9s %10d bytes\n' "$f" "$(stat -c %s "$work/src/$f")"; done

conv_times=() copy_times=()
for ((i = 1; i <= runs; i++)); do
  # qmconv on a fresh copy of the set (the copying is not timed).
  rm -rf "$work/run" && mkdir "$work/run" && cp "${inputs[@]/#/$work/src/}" "$work/run/" && sync "$work/run"/*
  t0=$(now_ns)
  (cd "$work/run" && "$qmconv" memo.idx)
  t1=$(now_ns)
  conv_times+=($(( (t1 - t0) / 1000 )))
  # The same input files copied with cp and synced.
  rm -rf "$work/copy" && mkdir "$work/copy"
  t0=$(now_ns)
  cp "${inputs[@]/#/$work/src/}" "$work/copy/" && sync "$work/copy"/* "$work/copy"
  t1=$(now_ns)
  copy_times+=($(( (t1 - t0) / 1000 )))
done
for f in MEMO.IDX MEMO.USF MEMO.GPI; do
  head -c 50 "$work/run/$f" | grep -q 'Version 3.00' || { echo "qmconv did not convert $f" >&2; exit 1; }
done

conv=$(printf '%s\n' "${conv_times[@]}" | median)
copy=$(printf '%s\n' "${copy_times[@]}" | median)
echo
echo "Median of $runs runs:"
awk -v c="$conv" -v p="$copy" -v cr="${conv_times[*]}" -v pr="${copy_times[*]}" 'BEGIN {
  printf "  qmconv memo.idx          %8.1f ms   (runs, us: %s)\n", c / 1000, cr
  printf "  cp + sync of the inputs  %8.1f ms   (runs, us: %s)\n", p / 1000, pr
  printf "  ratio qmconv / copy      %8.2f      (goal: at most 2)\n", c / p
}'

rm -rf "$work/run" && mkdir "$work/run" && cp "${inputs[@]/#/$work/src/}" "$work/run/"
big=$(cd "$work/run" && peak "$qmconv" memo.idx)
rm -rf "$work/run" && mkdir "$work/run" && cp "$work/src10"/* "$work/run/"
small=$(cd "$work/run" && peak "$qmconv" memo.idx)
echo
echo "Peak memory of qmconv (goal: under 8 MiB, the same for both):"
printf '  10 records      %6d KiB\n' "$small"
printf '  32,767 records  %6d KiB\n' "$big"
