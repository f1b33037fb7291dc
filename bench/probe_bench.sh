#!/usr/bin/env bash
# Times qmconv on the set that made the image probe run for hours: 32,767
# image index records, all at offset 0 of a 4 GiB sparse image data file
# whose one image header lies at its end. The probe reads the file forward
# once, so the run takes about as long as reading 4 GiB of holes once. Not
# a test: run it by hand.
#
#   bash bench/probe_bench.sh [RUNS]     (default 3 runs, median shown)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${BUILD_DIR:-$root/build-bench}

cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmconv >/dev/null
qmconv=$build/qmconv

work=$(mktemp -d "${TMPDIR:-/tmp}/qmprobe-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The set, every file sparse where it is zero: IDX and USF with no records,
# 32,767 all-zero GPI records (image offset 0, empty strings), and a 4 GiB
# GPD holding one image header (mode 0: 0, 0, 639, 399) in its last bytes.
python3 - "$work/src" <<'PY'
import os, struct, sys
d = sys.argv[1]
os.makedirs(d)
v201 = b"Orvalis Paperwork Desk QUILMERA Version 2.01      \0"
records = 32767
def write(name, head, size):
    with open(os.path.join(d, name), "wb") as f:
        f.write(head)
        f.truncate(size)
write("MEMO.IDX", v201 + struct.pack("<h", 0), 214)
write("MEMO.USF", v201 + struct.pack("<h", 0), 53)
write("MEMO.GPI", v201 + struct.pack("<h", records), 53 + 1632 * records)
gpd = 4 << 30
header = b"\x1a" + b"\0" * 4 + struct.pack("<4h", 0, 0, 639, 399)
with open(os.path.join(d, "MEMO.GPD"), "wb") as f:
    f.truncate(gpd)
    f.seek(gpd - len(header))
    f.write(header)
PY
echo "Input set: $(ls -ls "$work/src" | awk 'NR>1 {printf "%s %s bytes (%s KiB on disk); ", $10, $6, $1}')"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
times=()
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/run" && mkdir "$work/run" && cp --sparse=always "$work/src"/* "$work/run/"
  t0=$(date +%s%N)
  (cd "$work/run" && "$qmconv" memo.idx)
  t1=$(date +%s%N)
  times+=($(( (t1 - t0) / 1000000 )))
done
size=$(stat -c %s "$work/run/MEMO.GPI")
[ "$size" -eq $((53 + 2656 * 32767)) ] || { echo "qmconv did not convert MEMO.GPI ($size bytes)" >&2; exit 1; }
echo "qmconv memo.idx: median $(printf '%s\n' "${times[@]}" | median) ms of $runs runs (${times[*]} ms)"
echo "Processor: $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores"
