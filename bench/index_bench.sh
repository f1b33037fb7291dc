#!/usr/bin/env bash
# Times qmconv on index sets of the given record counts (by default 10, 1,000
# and the largest the format allows, 32,767; each record in IDX, USF and GPI,
# and an image for each in the GPD), each run on a fresh synced copy of the
# set, against two floors, durable replacements of qmconv's three outputs
# (bench/durable_copy: each output's bytes copied to a temporary file,
# fsynced and renamed over a synced file of the input's size, then one
# directory fsync): streaming, which starts the writeback of every 4 MiB as
# it writes, as qmconv does, and plain, which leaves it all to the fsyncs;
# and a third, journaled: streaming with what replacing three files together
# durably needs besides, as qmconv does it (a journal written and fsynced,
# and the directory fsynced, before the renames). The four are timed alike,
# as processes this script starts, in an order that rotates from run to run. Shows qmconv's peak memory at each size (the
# goal: flat). Not a test: run it by hand.
#
#   bash bench/index_bench.sh [RUNS [RECORDS...]]   (default 5 runs of each, medians shown)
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

inputs=(MEMO.IDX MEMO.USF MEMO.GPI MEMO.GPD)
outputs=(MEMO.IDX MEMO.USF MEMO.GPI)
paired() { paste -d ' ' <(printf '%s\n' "${conv_times[@]}") <(printf '%s\n' "$@") | awk '{print $1 / $2}' | median; }
summary=()

# One record count: the input set, the timed runs, the peak memory.
bench_size() {
  local records=$1
  rm -rf "$work/src" "$work/out"
  mkdir "$work/src"
  (cd "$work/src" && "$qmsample" index MEMO "$records")
  echo "Input set ($records records):"
  for f in "${inputs[@]}"; do printf '  %-9s %10d bytes\n' "$f" "$(stat -c %s "$work/src/$f")"; done
  # The converted set, whose outputs the floors copy.
  fresh "$work/out" "${inputs[@]}"
  (cd "$work/out" && "$qmconv" memo.idx)
  check_converted "$work/out"
  floor_args=()
  for f in "${outputs[@]}"; do floor_args+=("$work/out/$f" "$f"); done

  conv_times=() stream_times=() plain_times=() journal_times=()
  for ((i = 0; i < runs; i++)); do
    for ((leg = 0; leg < 4; leg++)); do
      case $(( (leg + i) % 4 )) in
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
        3)
          fresh "$work/floor" "${outputs[@]}"
          journal_times+=("$(timed_in "$work/floor" "$work/durable_copy" journaled "${floor_args[@]}")")
          ;;
      esac
    done
  done
  for f in "${outputs[@]}"; do
    cmp -s "$work/run/$f" "$work/out/$f" || { echo "qmconv's $f differs from run to run" >&2; exit 1; }
  done

  local conv stream plain journaled ratio plain_ratio journal_ratio mem
  conv=$(printf '%s\n' "${conv_times[@]}" | median)
  stream=$(printf '%s\n' "${stream_times[@]}" | median)
  plain=$(printf '%s\n' "${plain_times[@]}" | median)
  journaled=$(printf '%s\n' "${journal_times[@]}" | median)
  # The median of the ratios of each run's qmconv to the same run's floor.
  ratio=$(paired "${stream_times[@]}")
  plain_ratio=$(paired "${plain_times[@]}")
  journal_ratio=$(paired "${journal_times[@]}")
  # The pages a run maps vary from run to run: the median of five.
  mem=$(for ((i = 0; i < 5; i++)); do
    rm -rf "$work/run" && mkdir "$work/run" && cp "${inputs[@]/#/$work/src/}" "$work/run/"
    (cd "$work/run" && peak "$qmconv" memo.idx)
  done | median)
  echo "Medians of $runs runs of each:"
  awk -v c="$conv" -v s="$stream" -v p="$plain" -v j="$journaled" -v r="$ratio" -v pr="$plain_ratio" \
      -v jr="$journal_ratio" -v cr="${conv_times[*]}" -v sr="${stream_times[*]}" -v plr="${plain_times[*]}" \
      -v jlr="${journal_times[*]}" 'BEGIN {
    printf "  qmconv memo.idx           %8.1f ms   (runs, us: %s)\n", c / 1000, cr
    printf "  streaming floor           %8.1f ms   (runs, us: %s)\n", s / 1000, sr
    printf "  plain floor               %8.1f ms   (runs, us: %s)\n", p / 1000, plr
    printf "  journaled floor           %8.1f ms   (runs, us: %s)\n", j / 1000, jlr
    printf "  qmconv / streaming floor  %8.2f      (median of the paired ratios)\n", r
    printf "  qmconv / plain floor      %8.2f\n", pr
    printf "  qmconv / journaled floor  %8.2f\n", jr
  }'
  printf '  peak memory (median of 5) %8d KiB\n\n' "$mem"
  summary+=("$(printf '  %6d records  %8.2f  %8.2f  %8.2f  %8d KiB' "$records" "$ratio" "$plain_ratio" "$journal_ratio" "$mem")")
}

shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 1000 32767)
for records in "${sizes[@]}"; do bench_size "$records"; done
echo "qmconv against its floors (streaming, plain, journaled; goal 1.3 at most against streaming) and its peak memory (goal: flat, under 8 MiB):"
printf '%s\n' "${summary[@]}"
