#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh cmake make g++ libgtest-dev libgmock-dev libicu-dev

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test with sanitizers"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
cmake --build build-san -j "$jobs"
ctest --test-dir build-san --output-on-failure -j "$jobs"

echo "== fuzz each target for 30 s under ASan and UBSan"
bash tools/deps.sh clang libclang-rt-14-dev
bash fuzz/run.sh 30

bash tools/package_check.sh

# ---- Windows build (mingw-w64), its tests under Wine
echo "== Windows build and tests under Wine"
bash tools/test-windows.sh
# ----
echo "== all tests passed"
