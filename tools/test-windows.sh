#!/usr/bin/env bash
# The Windows build's tests: cross-builds the programs and the test
# programs, then runs the suite under Wine (one wineserver for all of it),
# and checks the release zip's contents.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh unzip
source tools/wine-env.sh
bash tools/build-windows.sh --tests
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 600

zip=$(ls build-windows/qmtools-*-win64.zip | head -1)
listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
if [ "$listing" != "LICENSE README.txt qmconv.exe qmwide.exe " ]; then
  echo "unexpected contents of $zip: $listing" >&2
  exit 1
fi
# The README as Windows editors expect it: a UTF-8 byte-order mark, and
# every line ending in CR LF.
readme=$(mktemp)
unzip -p "$zip" '*/README.txt' >"$readme"
if [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" != efbbbf ] ||
   [ "$(tr -cd '\n' <"$readme" | wc -c)" -ne "$(grep -c $'\r$' "$readme")" ] ||
   [ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
  rm -f "$readme"
  echo "the zip's README.txt is not CR LF with a UTF-8 byte-order mark" >&2
  exit 1
fi
rm -f "$readme"
echo "== Windows tests passed"
