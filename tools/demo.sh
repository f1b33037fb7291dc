#!/usr/bin/env bash
# Builds the tools (a Release build without the tests, in build-demo/),
# makes sample files in a scratch directory, converts them and shows what
# changed. The scratch directory is kept for a look afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== qmtools demo: building qmconv, qmwide and the sample generator qmsample"
bash tools/deps.sh cmake make g++ libxxhash-dev
build=$root/build-demo
cmake --preset release -B "$build" | { grep -E '^-- (The CXX compiler|Build files)' || true; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qmconv qmwide qmsample
bin=$build

work=$(mktemp -d "${TMPDIR:-/tmp}/qmdemo-XXXXXX")
cd "$work"

# The tools write their messages in the locale's encoding: UTF-8 in a UTF-8
# locale, Shift_JIS bytes otherwise. Shift_JIS is decoded here for display.
if [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then decode() { cat; }; else decode() { iconv -f CP932 -t UTF-8; }; fi

show() {  # name: size and the signature text of its header
  printf '  %-10s %6s bytes  %s\n' "$1" "$(stat -c %s "$1")" "$(head -c 50 "$1" | tr -c '[:print:]' '.')"
}
messages() {  # runs a tool, shows its messages decoded to UTF-8 and its exit status
  local status=0 out
  out=$("$@") || status=$?
  if [ -n "$out" ]; then printf '%s\n' "$out" | decode | sed 's/^/    | /'; else echo "    (no messages)"; fi
  echo "    exit status $status"
}

echo "Scratch directory: $work"
echo
echo "== qmconv on an environment file"
"$bin/qmsample" cfg memo.cfg
echo "before:"; show memo.cfg
echo "\$ qmconv memo.cfg"; messages "$bin/qmconv" memo.cfg
echo "after:"; show memo.cfg
echo
echo "== qmconv on the same file again (already converted)"
echo "\$ qmconv memo.cfg"; messages "$bin/qmconv" memo.cfg
echo
echo "== qmconv on an index set (index, external characters, image index; image data read only)"
"$bin/qmsample" index MEMO 4
set_files=(MEMO.IDX MEMO.USF MEMO.GPI MEMO.GPD)
echo "before:"; for f in "${set_files[@]}"; do show "$f"; done
echo "\$ qmconv memo.idx"; messages "$bin/qmconv" memo.idx
echo "after:"; for f in "${set_files[@]}"; do show "$f"; done
echo "image mode and left, top, right, bottom of each image index record, read from the image data:"
for i in 0 1 2 3; do
  printf '  record %d:%s\n' "$i" "$(od -An -td2 -j $((53 + i * 2656 + 4)) -N 10 MEMO.GPI)"
done
echo
echo "== qmconv on the same set again (already converted)"
echo "\$ qmconv memo.idx"; messages "$bin/qmconv" memo.idx
echo
echo "== qmwide on a Shift_JIS text (shown decoded to UTF-8)"
"$bin/qmsample" text notes.txt 400
text() { iconv -f CP932 -t UTF-8 "$1" | tr -d '\r' | sed 's/^/    | /'; echo; }
echo "before: $(stat -c %s notes.txt) bytes"; text notes.txt
echo "\$ qmwide notes.txt"; messages "$bin/qmwide" notes.txt
echo "after: $(stat -c %s notes.txt) bytes"; text notes.txt
echo
echo "== qmwide on a text holding a tab, which has no full-width form"
printf 'ABC\tDEF\r\n' > tab.txt
echo "\$ qmwide tab.txt"; messages "$bin/qmwide" tab.txt
echo "after (unchanged):"; od -An -c tab.txt | sed 's/^/ /'
echo
echo "== the tools' own help"
echo "\$ qmwide --help"; messages "$bin/qmwide" --help
echo "\$ qmconv --version"; messages "$bin/qmconv" --version
echo
echo "The files are kept in the scratch directory $work:"; ls -l | sed 's/^/  /'
echo "Remove it with: rm -rf '$work'"
