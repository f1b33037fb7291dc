#!/usr/bin/env bash
# Times qmconv on the largest index set the format allows (32,767 records in
# each of IDX, USF and GPI, and an image for each in the GPD), each run on a
# fresh synced copy of the set, against two floors, durable replacements of
# qmconv's three outputs (bench/durable_copy: each output's bytes copied to
# a temporary file, fsynced and renamed over a synced file of the input's
# size, then one directory fsync): streaming, which starts the writeback of
# every 4 MiB as it writes, as qmconv does, and plain, which leaves it all
# to the fsyncs. The three are timed alike, as processes this script starts,
# in an order that rotates from run to run. Shows qmconv's peak memory for
# 10 and for 32,767 records. Not a test: run it by hand.
#
#   bash bench/index_bench.sh [RUNS]     (default 5 runs of each, medians shown)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${BUILD_DIR:-$root/build-bench}

cmake --preset release -S "$root" -B "$build" >/dev/null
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

c++ -O2 -o "$work/durable_copy" "$root/bench/durable_copy.cpp"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs a command in a directory and prints how long it took, in microseconds.
timed_in() {
  (
    cd "$1" && shift
    t0=$(now_us)
    "$@"
    t1=$(now_us)
    echo $(( t1 - t0 ))
  )
}
# A new directory holding synced copies of the named files of the input set.
fresh() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir "$dir"
  cp "${@/#/$work/src/}" "$dir/"
  sync "$dir"/* "$dir"
}
check_converted() {
  for f in "${outputs[@]}"; do
    head -c 50 "$1/$f" | grep -q 'Version 3.00' || { echo "qmconv did not convert $f" >&2; exit 1; }
  done
}

mkdir "$work/src10" "$work/src"
(cd "$work/src10" && "$qmsample" index MEMO 10)
(cd "$work/src" && "$qmsample" index MEMO 32767)
inputs=(MEMO.IDX MEMO.USF MEMO.GPI MEMO.GPD)
outputs=(MEMO.IDX MEMO.USF MEMO.GPI)
echo "Input set (32,767 records):"
for f in "${inputs[@]}"; do printf '  %-9s %10d bytes\n' "$f" "$(stat -c %s "$work/src/$f")"; done
# The converted set, whose outputs the floors copy.
fresh "$work/out" "${inputs[@]}"
(cd "$work/out" && "$qmconv" memo.idx)
check_converted "$work/out"
floor_args=()
for f in "${outputs[@]}"; do floor_args+=("$work/out/$f" "$f"); done

conv_times=() stream_times=() plain_times=()
for ((i = 0; i < runs; i++)); do
  for ((leg = 0; leg < 3; leg++)); do
    case $(( (leg + i) % 3 )) in
      0)
        fresh "$work/run" "${inputs[@]}"
        conv_times+=("$(timed_in "$work/run" "$qmconv" memo.idx)")
        ;;
      1)
        fresh "$work/floor" "${outputs[@]}"
        stream_times+=("$(timed_in "$work/floor" "$work/durable_copy" streaming "${floor_args[@]}")")
        ;;
      2)
        fresh "$work/floor" "${outputs[@]}"
        plain_times+=("$(timed_in "$work/floor" "$work/durable_copy" plain "${floor_args[@]}")")
        ;;
    esac
  done
done
for f in "${outputs[@]}"; do
  cmp -s "$work/run/$f" "$work/out/$f" || { echo "qmconv's $f differs from run to run" >&2; exit 1; }
done

conv=$(printf '%s\n' "${conv_times[@]}" | median)
stream=$(printf '%s\n' "${stream_times[@]}" | median)
plain=$(printf '%s\n' "${plain_times[@]}" | median)
# The median of the ratios of each run's qmconv to the same run's floor.
paired() { paste -d ' ' <(printf '%s\n' "${conv_times[@]}") <(printf '%s\n' "$@") | awk '{print $1 / $2}' | median; }
ratio=$(paired "${stream_times[@]}")
plain_ratio=$(paired "${plain_times[@]}")
echo
echo "Medians of $runs runs of each:"
awk -v c="$conv" -v s="$stream" -v p="$plain" -v r="$ratio" -v pr="$plain_ratio" \
    -v cr="${conv_times[*]}" -v sr="${stream_times[*]}" -v plr="${plain_times[*]}" 'BEGIN {
  printf "  qmconv memo.idx           %8.1f ms   (runs, us: %s)\n", c / 1000, cr
  printf "  streaming floor           %8.1f ms   (runs, us: %s)\n", s / 1000, sr
  printf "  plain floor               %8.1f ms   (runs, us: %s)\n", p / 1000, plr
  printf "  qmconv / streaming floor  %8.2f      (median of the paired ratios)\n", r
  printf "  qmconv / plain floor      %8.2f\n", pr
}'

rm -rf "$work/run" && mkdir "$work/run" && cp "${inputs[@]/#/$work/src/}" "$work/run/"
big=$(cd "$work/run" && peak "$qmconv" memo.idx)
rm -rf "$work/run" && mkdir "$work/run" && cp "$work/src10"/* "$work/run/"
small=$(cd "$work/run" && peak "$qmconv" memo.idx)
echo
echo "Peak memory of qmconv (goal: under 8 MiB, the same for both):"
printf '  10 records      %6d KiB\n' "$small"
printf '  32,767 records  %6d KiB\n' "$big"
