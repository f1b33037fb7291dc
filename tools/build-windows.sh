#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64, statically linked (the
# programs and the tests with -Werror, as on Linux), and leaves qmconv.exe,
# qmwide.exe and qmsample.exe in build-windows/, with the release zip (the
# two programs and their README).
# Installs the cross compiler and Wine when missing (Wine runs the test
# programs; tools/test-windows.sh builds and runs those).
#   tools/build-windows.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

bash tools/deps.sh cmake make g++-mingw-w64-x86-64-posix libxxhash-dev
[ "$tests" = ON ] && bash tools/deps.sh libgtest-dev
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only
# Test discovery runs the test programs under Wine while building.
[ "$tests" = ON ] && [ -z "${WINEPREFIX:-}" ] && source tools/wine-env.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mingw -DQM_BUILD_TESTS="$tests" >/dev/null
cmake --build --preset mingw -j "$jobs"
(cd build-windows && cpack -G ZIP >/dev/null)
ls build-windows/qmconv.exe build-windows/qmwide.exe build-windows/qmsample.exe build-windows/*.zip
