#!/usr/bin/env bash
# Builds the tools, makes sample files in a scratch directory, converts them
# and shows what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/deps.sh cmake make g++ libgtest-dev libgmock-dev libicu-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qmdemo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

show() {  # name: size and the signature text of its header
  printf '  %-10s %6s bytes  %s\n' "$1" "$(stat -c %s "$1")" "$(head -c 50 "$1" | tr -c '[:print:]' '.')"
}
messages() {  # runs a tool, shows its messages decoded to UTF-8 and its exit status
  local status=0 out
  out=$("$@") || status=$?
  if [ -n "$out" ]; then printf '%s\n' "$out" | iconv -f CP932 -t UTF-8 | sed 's/^/    | /'; else echo "    (no messages)"; fi
  echo "    exit status $status"
}

echo "Scratch directory: $work"
echo
echo "== qmconv on an environment file"
"$root/build/qmsample" cfg memo.cfg
echo "before:"; show memo.cfg
echo "\$ qmconv memo.cfg"; messages "$root/build/qmconv" memo.cfg
echo "after:"; show memo.cfg
echo
echo "== qmconv on the same file again (already converted)"
echo "\$ qmconv memo.cfg"; messages "$root/build/qmconv" memo.cfg
echo
echo "== qmconv on an index set (index, external characters, image index; image data read only)"
"$root/build/qmsample" index MEMO 4
set_files=(MEMO.IDX MEMO.USF MEMO.GPI MEMO.GPD)
echo "before:"; for f in "${set_files[@]}"; do show "$f"; done
echo "\$ qmconv memo.idx"; messages "$root/build/qmconv" memo.idx
echo "after:"; for f in "${set_files[@]}"; do show "$f"; done
echo "image mode and left, top, right, bottom of each image index record, read from the image data:"
for i in 0 1 2 3; do
  printf '  record %d:%s\n' "$i" "$(od -An -td2 -j $((53 + i * 2656 + 4)) -N 10 MEMO.GPI)"
done
echo
echo "== qmconv on the same set again (already converted)"
echo "\$ qmconv memo.idx"; messages "$root/build/qmconv" memo.idx
echo
echo "== qmwide on a Shift_JIS text (shown decoded to UTF-8)"
"$root/build/qmsample" text notes.txt 400
text() { iconv -f CP932 -t UTF-8 "$1" | tr -d '\r' | sed 's/^/    | /'; echo; }
echo "before: $(stat -c %s notes.txt) bytes"; text notes.txt
echo "\$ qmwide notes.txt"; messages "$root/build/qmwide" notes.txt
echo "after: $(stat -c %s notes.txt) bytes"; text notes.txt
echo
echo "== qmwide on a text holding a tab, which has no full-width form"
printf 'ABC\tDEF\r\n' > tab.txt
echo "\$ qmwide tab.txt"; messages "$root/build/qmwide" tab.txt
echo "after (unchanged):"; od -An -c tab.txt | sed 's/^/ /'
echo
echo "Files left in the scratch directory:"; ls -l | sed 's/^/  /'
