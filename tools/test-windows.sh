#!/usr/bin/env bash
# The Windows build's tests: cross-builds the programs and the test
# programs, then runs the suite under Wine (one wineserver for all of it),
# checks the release zip's contents, and drops files on its drop helpers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh unzip
if [ "${QM_DEPS_ONLY:-}" = 1 ]; then  # tools/test.sh's deps job: the packages only
  bash tools/deps.sh wine wine64
  exec bash tools/build-windows.sh --tests
fi
source tools/wine-env.sh
bash tools/build-windows.sh --tests
jobs=$(nproc 2>/dev/null || echo 2)
# Under load Wine now and then fails to start a test program at all (the
# test then fails in no time, having run nothing): a failed test runs once
# more, and fails the step if it fails again.
# (The mingw test preset: --timeout 600 --repeat until-pass:2.)
ctest --preset mingw -j "$jobs"

zip=$(ls build-windows/qmtools-*-win64.zip | head -1)
listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
if [ "$listing" != "LICENSE README.txt qmconv-drop.cmd qmconv.exe qmwide-drop.cmd qmwide.exe " ]; then
  echo "unexpected contents of $zip: $listing" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qmzip-XXXXXX")
trap 'rm -rf "$work"; qm_wine_stop' EXIT
crlf() {  # FILE: every line ends in CR LF
  [ "$(tr -cd '\n' <"$1" | wc -c)" -eq "$(grep -c $'\r$' "$1")" ] &&
    [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' ')" = 0d0a ]
}
# The README as Windows editors expect it: a UTF-8 byte-order mark, and
# every line ending in CR LF; the batch files in CR LF, as cmd.exe reads
# them.
mkdir "$work/qm tools"
unzip -q -j "$zip" -d "$work/qm tools"
if [ "$(head -c 3 "$work/qm tools/README.txt" | od -An -tx1 | tr -d ' ')" != efbbbf ] ||
   ! crlf "$work/qm tools/README.txt"; then
  echo "the zip's README.txt is not CR LF with a UTF-8 byte-order mark" >&2
  exit 1
fi
for helper in qmconv-drop.cmd qmwide-drop.cmd; do
  crlf "$work/qm tools/$helper" || { echo "the zip's $helper is not CR LF" >&2; exit 1; }
done

# ---- The drop helpers, started as Explorer starts a batch file that files
# are dropped on: cmd /c with the files' full paths, from another folder,
# a key waiting on standard input. Files in two folders, one with a space
# in its name and one with a Japanese name, the helpers in a third.
root=$PWD
drop_failures=0
export LC_ALL=C.UTF-8  # Wine maps the Unix names by the locale's character set
run_drop() {  # HELPER FILE...: output in $work/out (to UTF-8), status in $drop_status
  local args=() f
  for f in "${@:2}"; do args+=("$(winepath -w "$work/$f")"); done
  drop_status=0
  (cd / && printf 'x\r\n' | wine cmd /c call "$(winepath -w "$work/qm tools/$1")" "${args[@]}") \
    >"$work/raw" 2>&1 || drop_status=$?
  iconv -f CP932 -t UTF-8 <"$work/raw" | tr -d '\r' >"$work/out"
}
expect() {  # WHAT TEST...: one line for each check
  if "${@:2}"; then
    echo "zip: ok: $1"
  else
    echo "zip: FAILED: $1" >&2
    sed 's/^/    /' "$work/out" >&2
    drop_failures=$((drop_failures + 1))
  fi
}
results_are() {  # LINE...: the helper's result lines, in order, then its counts and the prompt
  [ "$(grep '^  -> \|failed$\|^Press any key' "$work/out")" = "$(printf '%s\n' "$@")" ]
}
starts_with() { [ "$(head -c ${#2} "$work/$1")" = "$2" ]; }
same_bytes() { [ "$(od -An -tx1 "$work/$1" | tr -s ' \n' ' ')" = " $2 " ]; }

sample() { (cd "$work/$1" && wine "$root/build-windows/qmsample.exe" "${@:2}" >/dev/null); }
mkdir "$work/data one" "$work/データ"
sample "data one" cfg memo.cfg
sample "data one" cfg "a & b (1).cfg"  # Explorer quotes a name with a space
sample データ index Set 3
sample データ cfg done.cfg
(cd "$work/データ" && wine "$root/build-windows/qmconv.exe" done.cfg)
printf '%060d' 0 >"$work/データ/Not Data.cfg"
printf 'AB\r\n' >"$work/data one/notes.txt"
printf 'A\tB\r\n' >"$work/データ/tab.txt"
printf 'CD\r\n' >"$work/データ/more.txt"
V300="Orvalis Paperwork Desk QUILMERA Version 3.00"

run_drop qmconv-drop.cmd "data one/memo.cfg" データ/Set.IDX データ/done.cfg "データ/Not Data.cfg" "data one/a & b (1).cfg"
expect "qmconv-drop: each file's result, the counts, the prompt" results_are "  -> converted" "  -> converted" \
  "  -> not converted (exit status 1)" "  -> not converted (exit status 1)" "  -> converted" \
  "3 converted, 2 failed" "Press any key to close this window."
expect "qmconv-drop: exit status 1 when a file failed" [ "$drop_status" -eq 1 ]
expect "qmconv-drop: the tool's own messages" grep -q '^このファイルはVersion3.00用のファイルです。$' "$work/out"
for f in "data one/memo.cfg" データ/Set.IDX データ/Set.USF データ/Set.GPI "data one/a & b (1).cfg"; do
  expect "qmconv-drop: $f converted in its folder" starts_with "$f" "$V300"
done
expect "qmconv-drop: a file not converted is left as it was" [ "$(cat "$work/データ/Not Data.cfg")" = "$(printf '%060d' 0)" ]

run_drop qmwide-drop.cmd "data one/notes.txt" データ/tab.txt
expect "qmwide-drop: each file's result, the counts, the prompt" results_are "  -> widened" \
  "  -> not widened (exit status 1)" "1 widened, 1 failed" "Press any key to close this window."
expect "qmwide-drop: exit status 1 when a file failed" [ "$drop_status" -eq 1 ]
expect "qmwide-drop: the tool's own message" grep -q '^半角->全角変換エラー$' "$work/out"
expect "qmwide-drop: the text widened" same_bytes "data one/notes.txt" "82 60 82 61 0d 0a"
expect "qmwide-drop: the failed text left as it was" same_bytes データ/tab.txt "41 09 42 0d 0a"

run_drop qmwide-drop.cmd データ/more.txt
expect "qmwide-drop: exit status 0 when none failed" [ "$drop_status" -eq 0 ]
expect "qmwide-drop: a file in a folder with a Japanese name" same_bytes データ/more.txt "82 62 82 63 0d 0a"

run_drop qmconv-drop.cmd
expect "qmconv-drop: started with no file, it says what it is for and waits" results_are \
  "Press any key to close this window."
expect "qmconv-drop: ... and names the helper" grep -q '^Drop files on qmconv-drop.cmd to run qmconv on each of them.$' "$work/out"
expect "qmconv-drop: ... with exit status 0" [ "$drop_status" -eq 0 ]
# README.txt's commands as they stand, in its English part, with its
# folders D:\data and C:\qmtools replaced by two here.
mkdir "$work/qmtools" "$work/data"
unzip -q -j "$zip" -d "$work/qmtools"
sample data cfg memo.cfg
sample data index memo 3
printf 'AB\r\n' >"$work/data/notes.txt"
{ echo '@echo off'; sed -n '/^\[English\]/,$p' "$work/qm tools/README.txt" | tr -d '\r'; } |
  sed -n 's/^    \(cd \/d D:\\data\|C:\\qmtools\\[^ ]* [^ ]*\).*/\1/p; /^@echo off$/p' |
  sed -e "s|D:\\\\data|$(winepath -w "$work/data" | sed 's/\\/\\\\/g')|" \
      -e "s|C:\\\\qmtools|$(winepath -w "$work/qmtools" | sed 's/\\/\\\\/g')|" |
  sed 's/$/\r/' >"$work/readme.cmd"
drop_status=0
(cd / && wine cmd /c "$(winepath -w "$work/readme.cmd")") >"$work/raw" 2>&1 || drop_status=$?
iconv -f CP932 -t UTF-8 <"$work/raw" | tr -d '\r' >"$work/out"
expect "README.txt: its four commands" [ "$(grep -vc '^@echo off' "$work/readme.cmd")" -eq 4 ]
expect "README.txt: they run and print nothing" [ ! -s "$work/out" ]
for f in data/memo.cfg data/memo.IDX data/memo.USF data/memo.GPI; do
  expect "README.txt: $f converted" starts_with "$f" "$V300"
done
expect "README.txt: data/notes.txt widened" same_bytes data/notes.txt "82 60 82 61 0d 0a"
[ "$drop_failures" -eq 0 ] || { echo "zip: $drop_failures checks failed" >&2; exit 1; }
echo "== Windows tests passed"
