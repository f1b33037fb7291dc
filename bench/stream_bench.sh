#!/usr/bin/env bash
# Times qmwide against the floors of what it does, by wall clock and by the
# processor time it and its threads use (user + system, from getrusage
# through bench/run_timed), on a quiet machine and with every core busy
# (stress-ng --cpu $(nproc) beside it), on both generated texts (sample
# and kanji) at each size given:
#   - in place against the durable replacement floors (bench/durable_copy:
#     the widened text copied to a temporary file, fsynced, renamed over a
#     synced copy of the text, the directory fsynced), streaming (the
#     writeback of every 4 MiB started as it writes, as qmwide does) and
#     plain (all of it left to the fsync);
#   - `qmwide -c < IN > OUT` against `cat WIDENED > OUT`, which moves the
#     same bytes out.
# Each leg is a process this script starts on a fresh synced copy, the
# order of the legs rotating from run to run; ratios are the medians of
# the paired ratios (each run's qmwide over the same run's floor).
# Not a test: run it by hand.
#
#   bash bench/stream_bench.sh [RUNS [MIB...]]
#   (default: 7 runs of each, 16, 64 and 512 MiB; LOADS="quiet busy" by default,
#   LOADS=quiet or LOADS=busy for one of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
shift $(($# < 1 ? $# : 1))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(16 64 512)
loads=(${LOADS:-quiet busy})
build=${BUILD_DIR:-$root/build-bench}

case " ${loads[*]} " in *" busy "*) bash "$root/tools/deps.sh" stress-ng ;; esac
cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmwide qmsample >/dev/null
qmwide=${QMWIDE:-$build/qmwide}  # QMWIDE=path times another build
qmsample=$build/qmsample

work=$(mktemp -d "${TMPDIR:-/tmp}/qmstreambench-XXXXXX")
stress_pid=
cleanup() {
  [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
c++ -O2 -o durable_copy "$root/bench/durable_copy.cpp"
c++ -O2 -o run_timed "$root/bench/run_timed.cpp"

cpu_field() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'; }
echo "Processor: $(cpu_field 'model name'), family $(cpu_field 'cpu family') model $(cpu_field 'model'), $(nproc) usable"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

fresh() {
  cp "$1" "$2"
  sync "$2" .
}
# Runs a leg, prints "wall_us cpu_us".
leg() { ./run_timed "$@" 2>&1 >/dev/null | awk '{print $1, $2}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The median of the paired ratios of two lists of numbers.
paired() { paste -d ' ' <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{print $1 / $2}' | median; }

bench_one() { # text mib
  local text=$1 mib=$2
  "$qmsample" "$text" src.txt $((mib << 20))
  fresh src.txt wide.txt
  "$qmwide" wide.txt
  local w=() s=() p=() c=() k=() i l
  for ((i = 0; i < runs; i++)); do
    for ((l = 0; l < 5; l++)); do
      case $(((l + i) % 5)) in
        0)
          fresh src.txt run.txt
          w+=("$(leg "$qmwide" run.txt)")
          cmp -s run.txt wide.txt || { echo "qmwide's output differs" >&2; exit 1; }
          ;;
        1) fresh src.txt target.txt; s+=("$(leg ./durable_copy streaming wide.txt target.txt)") ;;
        2) fresh src.txt target.txt; p+=("$(leg ./durable_copy plain wide.txt target.txt)") ;;
        3)
          # The legs that leave their output unsynced start with none
          # dirty: what the ones before left would throttle their writes.
          rm -f out.txt
          sync
          c+=("$(leg -i src.txt -o out.txt "$qmwide" -c)")
          cmp -s out.txt wide.txt || { echo "qmwide -c's output differs" >&2; exit 1; }
          ;;
        4) rm -f out.txt; sync; k+=("$(leg -i wide.txt -o out.txt cat)") ;;
      esac
    done
  done
  rm -f run.txt target.txt out.txt
  local ww wc sw sc pw cw cc kw kc
  ww=$(printf '%s\n' "${w[@]}" | cut -d' ' -f1) wc=$(printf '%s\n' "${w[@]}" | cut -d' ' -f2)
  sw=$(printf '%s\n' "${s[@]}" | cut -d' ' -f1) sc=$(printf '%s\n' "${s[@]}" | cut -d' ' -f2)
  pw=$(printf '%s\n' "${p[@]}" | cut -d' ' -f1)
  cw=$(printf '%s\n' "${c[@]}" | cut -d' ' -f1) cc=$(printf '%s\n' "${c[@]}" | cut -d' ' -f2)
  kw=$(printf '%s\n' "${k[@]}" | cut -d' ' -f1) kc=$(printf '%s\n' "${k[@]}" | cut -d' ' -f2)
  printf '%-6s %-6s %5d | %7.1f %7.1f %7.1f %5.2f %5.2f | %7.1f %7.1f %5.2f | %7.1f %7.1f %5.2f %5.2f\n' \
    "$load" "$([ "$text" = text ] && echo sample || echo kanji)" "$mib" \
    "$(echo "$ww" | median | awk '{print $1 / 1000}')" "$(echo "$sw" | median | awk '{print $1 / 1000}')" \
    "$(echo "$pw" | median | awk '{print $1 / 1000}')" "$(paired "$ww" "$sw")" "$(paired "$ww" "$pw")" \
    "$(echo "$wc" | median | awk '{print $1 / 1000}')" "$(echo "$sc" | median | awk '{print $1 / 1000}')" \
    "$(paired "$wc" "$sc")" \
    "$(echo "$cw" | median | awk '{print $1 / 1000}')" "$(echo "$kw" | median | awk '{print $1 / 1000}')" \
    "$(paired "$cw" "$kw")" "$(paired "$cc" "$kc")"
}

echo
echo "Medians of $runs runs (ms); ratios are medians of paired ratios."
echo "                    | in place, wall: qmwide, floors, ratios | cpu (user+sys), ratio | -c < IN > OUT, cat WIDENED > OUT"
echo "load   text     MiB |  qmwide  stream   plain x str x pln |  qmwide  stream x str |      -c     cat  wall   cpu"
for load in "${loads[@]}"; do
  if [ "$load" = busy ]; then
    stress-ng --cpu "$(nproc)" --quiet &
    stress_pid=$!
    sleep 1
  fi
  for mib in "${sizes[@]}"; do
    for text in text kanji; do
      bench_one "$text" "$mib"
    done
  done
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid"
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=
  fi
done
echo "(sample: qmsample text; kanji: qmsample kanji)"
