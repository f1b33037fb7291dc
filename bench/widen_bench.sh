#!/usr/bin/env bash
# Times qmwide on a generated Shift_JIS text (kanji, ASCII and half-width
# kana in CR LF lines) against a durable copy of the same file
# (dd conv=fsync: qmwide syncs its output too), each from a fresh copy of
# the text, and against plain cat and, where installed, nkf and uconv. Shows
# qmwide's peak memory for 1 MiB and for the timed size (and any other sizes
# given). Not a test: run it by hand.
#
#   bash bench/widen_bench.sh [MIB [RUNS [PEAK_MIB...]]]
#   (default: 64 MiB, 3 runs, median shown; e.g. "64 3 512" adds a 512 MiB peak)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
runs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
peak_sizes=(1 "$mib" "$@")
build=${BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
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
fresh() { cp src.txt "$1" && sync "$1"; }

"$qmsample" text src.txt $(( mib << 20 ))
size=$(stat -c %s src.txt)
echo "Input: $size bytes of Shift_JIS text"

have_nkf=$(command -v nkf || true)
have_uconv=$(command -v uconv || true)
wide_t=() dd_t=() floor_t=() cat_t=() nkf_t=() uconv_t=()
for ((i = 1; i <= runs; i++)); do
  fresh run.txt
  wide_t+=($(timed "$qmwide" run.txt))
  [ -e tmpfile.\$\$\$ ] && { echo "qmwide left its work file" >&2; exit 1; }
  wide_size=$(stat -c %s run.txt)
  # A durable copy of the widened text: what writing that many bytes costs.
  mv run.txt wide.txt && sync wide.txt
  floor_t+=($(timed dd if=wide.txt of=out.txt bs=1M conv=fsync status=none))
  rm -f wide.txt out.txt
  fresh copy.txt
  dd_t+=($(timed dd if=copy.txt of=out.txt bs=1M conv=fsync status=none))
  rm -f out.txt
  cat_t+=($(timed sh -c 'cat copy.txt > out.txt'))
  rm -f out.txt
  if [ -n "$have_nkf" ]; then nkf_t+=($(timed sh -c 'nkf -S -s -X copy.txt > out.txt')); rm -f out.txt; fi
  if [ -n "$have_uconv" ]; then
    uconv_t+=($(timed sh -c 'uconv -f cp932 -t cp932 -x Halfwidth-Fullwidth copy.txt > out.txt')); rm -f out.txt
  fi
  rm -f copy.txt
done

wide=$(printf '%s\n' "${wide_t[@]}" | median)
dd=$(printf '%s\n' "${dd_t[@]}" | median)
cat=$(printf '%s\n' "${cat_t[@]}" | median)
floor=$(printf '%s\n' "${floor_t[@]}" | median)
echo "Widened text: $wide_size bytes"
echo
echo "Median of $runs paired runs (times in ms):"
awk -v w="$wide" -v d="$dd" -v c="$cat" -v f="$floor" -v n="$size" -v wr="${wide_t[*]}" -v dr="${dd_t[*]}" -v cr="${cat_t[*]}" 'BEGIN {
  printf "  qmwide               %8.1f   %7.1f MB/s of input   (runs, us: %s)\n", w / 1000, n / w, wr
  printf "  dd conv=fsync        %8.1f   %7.1f MB/s            (runs, us: %s)\n", d / 1000, n / d, dr
  printf "  cat                  %8.1f   %7.1f MB/s            (runs, us: %s)\n", c / 1000, n / c, cr
  printf "  qmwide / durable copy  %6.2f   (goal: at most 1.5)\n", w / d
  printf "  qmwide / cat           %6.2f\n", w / c
  printf "  durable copy / cat     %6.2f\n", d / c
  printf "  durable copy of the widened text %6.1f ms, %.2f x the durable copy: the cost of its extra bytes\n", f / 1000, f / d
}'
if [ -n "$have_nkf" ]; then
  n=$(printf '%s\n' "${nkf_t[@]}" | median)
  awk -v t="$n" -v c="$cat" -v w="$wide" 'BEGIN { printf "  nkf -X               %8.1f   %6.2f x cat, qmwide takes %.2f of it\n", t / 1000, t / c, w / t }'
else
  echo "  nkf: not installed"
fi
if [ -n "$have_uconv" ]; then
  u=$(printf '%s\n' "${uconv_t[@]}" | median)
  awk -v t="$u" -v c="$cat" -v w="$wide" 'BEGIN { printf "  uconv Halfwidth-Fullwidth %5.1f   %6.2f x cat, qmwide takes %.2f of it\n", t / 1000, t / c, w / t }'
else
  echo "  uconv: not installed"
fi

echo
echo "Peak memory of qmwide (goal: under 4 MiB, the same for every size):"
for m in "${peak_sizes[@]}"; do
  "$qmsample" text peak.txt $(( m << 20 ))
  printf '  %5d MiB   %6d KiB\n' "$m" "$(peak "$qmwide" peak.txt)"
  rm -f peak.txt
done
