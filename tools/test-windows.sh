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
echo "== Windows tests passed"
