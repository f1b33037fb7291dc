#!/usr/bin/env bash
# Times the widening of a tree of 10,000 texts (100 folders of 100 texts of
# 1-8 KiB, made by qmsample) four ways, each on a fresh synced copy of the
# tree, in an order that rotates from round to round:
#   list      find ... -print0 | qmwide --files0-from=-   (one process, every file synced)
#   per-file  the README's tree recipe, one qmwide process per file
#   nkf       find ... -exec nkf -s --overwrite {} +       (no syncs)
#   sed       find ... -exec sed -i ... {} +               (no syncs)
# and shows files per second, the ratio of the list run to nkf, and the
# peak memory of the list run for lists of 100, 10,000 and 1,000,000 names
# (the last of files that do not exist), with the processor. Not a test:
# run it by hand.
#
#   bash bench/batch_bench.sh [ROUNDS]     (default 3 rounds, medians shown)
#   QMWIDE_BEFORE=PATH bash bench/batch_bench.sh ...
#                                          also times the list run of another
#                                          build's qmwide ("before"), in turn
#                                          with the others
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
build=${BUILD_DIR:-$root/build-bench}

bash "$root/tools/deps.sh" cmake make g++ nkf time findutils sed
cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmwide qmsample >/dev/null
qmwide=$build/qmwide
qmsample=$build/qmsample

work=$(mktemp -d "${TMPDIR:-/tmp}/qmbatch-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The README's per-file recipe for a tree, as written there.
recipe=$(awk '/^find \. -type f -iname .\*\.txt. -execdir sh -c/ {on=1} on && /^```/ {exit} on {print}' \
  "$root/README.md")
[ -n "$recipe" ] || { echo "no tree recipe for qmwide in README.md" >&2; exit 1; }

# 100 texts of 1-8 KiB, then 100 folders of them.
mkdir "$work/texts" "$work/tree"
for i in $(seq 0 99); do
  "$qmsample" text "$work/texts/t$i.txt" $(( 1024 + (i * 7177) % 7169 )) >/dev/null
done
for d in $(seq -w 0 99); do
  mkdir "$work/tree/dir$d"
  cp "$work/texts/"*.txt "$work/tree/dir$d/"
done
files=$(find "$work/tree" -type f | wc -l)
bytes=$(du -sb "$work/tree" | cut -f1)

now_us() { echo $(( $(date +%s%N) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fresh() {
  rm -rf "$work/run"
  cp -r "$work/tree" "$work/run"
  sync -f "$work/run"
}
run_one() {
  case $1 in
    list) find . -type f -iname '*.txt' -print0 | "$qmwide" --files0-from=- ;;
    before) find . -type f -iname '*.txt' -print0 | "$QMWIDE_BEFORE" --files0-from=- ;;
    per-file) PATH="$build:$PATH" sh -c "$recipe" >/dev/null ;;
    nkf) find . -type f -iname '*.txt' -exec nkf -s --overwrite {} + ;;
    sed) find . -type f -iname '*.txt' -exec sed -i 's/A/B/g' {} + ;;
  esac
}
check() {
  case $1 in
    list|before|per-file)
      cmp -s "$work/run/dir00/t0.txt" "$work/tree/dir00/t0.txt" &&
        { echo "$1 left the texts as they were" >&2; exit 1; } ;;
  esac
  return 0
}

kinds=(list per-file nkf sed)
[ -z "${QMWIDE_BEFORE:-}" ] || kinds+=(before)
declare -A us
for r in $(seq 1 "$rounds"); do
  for k in $(seq 0 $(( ${#kinds[@]} - 1 ))); do
    kind=${kinds[$(( (k + r) % ${#kinds[@]} ))]}
    fresh
    t0=$(now_us)
    (cd "$work/run" && run_one "$kind")
    t1=$(now_us)
    check "$kind"
    us[$kind]="${us[$kind]:-} $(( t1 - t0 ))"
  done
done

cpu() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'; }
echo "processor: $(cpu 'model name') (family $(cpu 'cpu family'), model $(cpu 'model\s*:')), $(nproc) cores"
echo "tree: $files files, $bytes bytes, on $(df -T "$work" | awk 'NR==2 {print $2}')"
declare -A med
for kind in "${kinds[@]}"; do
  med[$kind]=$(printf '%s\n' ${us[$kind]} | median)
  awk -v k="$kind" -v u="${med[$kind]}" -v n="$files" \
    'BEGIN {printf "%-9s %8.2f s  %8.0f files/s\n", k, u / 1e6, n / (u / 1e6)}'
done
awk -v a="${med[list]}" -v b="${med[nkf]}" -v c="${med[per-file]}" \
  'BEGIN {printf "list / nkf: %.2fx   per-file / list: %.1fx\n", a / b, c / a}'
[ -z "${QMWIDE_BEFORE:-}" ] ||
  awk -v a="${med[list]}" -v b="${med[before]}" 'BEGIN {printf "list / before: %.2fx\n", a / b}'

# Peak memory of the list run for lists of three lengths.
fresh
(cd "$work/run" && find . -type f -iname '*.txt' -print0 >"$work/list10000")
head -z -n 100 "$work/list10000" >"$work/list100"
awk 'BEGIN {for (i = 0; i < 1000000; i++) printf "dir%02d/nosuch%07d.txt%c", i % 100, i, 0}' >"$work/list1000000"
for n in 100 10000 1000000; do
  # The names that do not exist fail, and so does the run: its status is not the point.
  kib=$(cd "$work/run" && { /usr/bin/time -v "$qmwide" --files0-from="$work/list$n" 2>&1 >/dev/null || true; } |
    awk -F': ' '/Maximum resident set size/ {print $2}')
  echo "peak memory, list of $n names: $kib KiB"
done
