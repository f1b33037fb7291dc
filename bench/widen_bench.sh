#!/usr/bin/env bash
# Times qmwide on a generated Shift_JIS text (kanji, ASCII and half-width
# kana in CR LF lines), each run on a fresh synced copy of the text, against
# two floors, durable replacements of a synced file of the text's size by
# the widened text (bench/durable_copy: copied to a temporary file, fsynced,
# renamed over it, the directory fsynced): streaming, which starts the
# writeback of every 4 MiB as it writes, as qmwide does, and plain, which
# leaves it all to the fsync. The three are timed alike, as processes this
# script starts, in an order that rotates from run to run. Shows qmwide's
# peak memory for 1 MiB and for the timed size (and any other sizes given).
# Not a test: run it by hand.
#
#   bash bench/widen_bench.sh [MIB [RUNS [PEAK_MIB...]]]
#   (default: 64 MiB, 3 runs of each, medians shown; e.g. "64 3 512" adds a 512 MiB peak)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
runs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
peak_sizes=(1 "$mib" "$@")
build=${BUILD_DIR:-$root/build-bench}

cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmwide qmsample >/dev/null
qmwide=$build/qmwide
qmsample=$build/qmsample

work=$(mktemp -d "${TMPDIR:-/tmp}/qmwidebench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Peak resident memory of one command, in KiB.
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
else
  c++ -O2 -o peak_rss "$root/bench/index_peak.cpp"
  peak() { ./peak_rss "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
fi

c++ -O2 -o durable_copy "$root/bench/durable_copy.cpp"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs a command and prints how long it took, in microseconds.
timed() {
  local t0 t1
  t0=$(now_us)
  "$@"
  t1=$(now_us)
  echo $(( t1 - t0 ))
}
fresh() {
  cp src.txt "$1"
  sync "$1" .
}

"$qmsample" text src.txt $(( mib << 20 ))
size=$(stat -c %s src.txt)
echo "Input: $size bytes of Shift_JIS text"
# The widened text, which the floors copy.
fresh wide.txt
"$qmwide" wide.txt
wide_size=$(stat -c %s wide.txt)
echo "Widened text: $wide_size bytes"

wide_t=() stream_t=() plain_t=()
for ((i = 0; i < runs; i++)); do
  for ((leg = 0; leg < 3; leg++)); do
    case $(( (leg + i) % 3 )) in
      0)
        fresh run.txt
        wide_t+=("$(timed "$qmwide" run.txt)")
        [ -e tmpfile.\$\$\$ ] && { echo "qmwide left its work file" >&2; exit 1; }
        cmp -s run.txt wide.txt || { echo "qmwide's output differs from run to run" >&2; exit 1; }
        ;;
      1)
        fresh target.txt
        stream_t+=("$(timed ./durable_copy streaming wide.txt target.txt)")
        ;;
      2)
        fresh target.txt
        plain_t+=("$(timed ./durable_copy plain wide.txt target.txt)")
        ;;
    esac
  done
done
rm -f run.txt target.txt

wide=$(printf '%s\n' "${wide_t[@]}" | median)
stream=$(printf '%s\n' "${stream_t[@]}" | median)
plain=$(printf '%s\n' "${plain_t[@]}" | median)
# The median of the ratios of each run's qmwide to the same run's floor.
paired() { paste -d ' ' <(printf '%s\n' "${wide_t[@]}") <(printf '%s\n' "$@") | awk '{print $1 / $2}' | median; }
ratio=$(paired "${stream_t[@]}")
plain_ratio=$(paired "${plain_t[@]}")
echo
echo "Medians of $runs runs of each (times in ms):"
awk -v w="$wide" -v s="$stream" -v p="$plain" -v r="$ratio" -v pr="$plain_ratio" -v n="$size" \
    -v wr="${wide_t[*]}" -v sr="${stream_t[*]}" -v plr="${plain_t[*]}" 'BEGIN {
  printf "  qmwide                    %8.1f   %7.1f MB/s of input   (runs, us: %s)\n", w / 1000, n / w, wr
  printf "  streaming floor           %8.1f                           (runs, us: %s)\n", s / 1000, sr
  printf "  plain floor               %8.1f                           (runs, us: %s)\n", p / 1000, plr
  printf "  qmwide / streaming floor  %8.2f   (median of the paired ratios)\n", r
  printf "  qmwide / plain floor      %8.2f\n", pr
}'
echo
echo "Peak memory of qmwide (goal: under 4 MiB, the same for every size):"
for m in "${peak_sizes[@]}"; do
  "$qmsample" text peak.txt $(( m << 20 ))
  printf '  %5d MiB   %6d KiB\n' "$m" "$(peak "$qmwide" peak.txt)"
  rm -f peak.txt
done
