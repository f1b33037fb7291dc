#!/usr/bin/env bash
# Cross-builds everything for aarch64 (where char is unsigned) with Debian's
# g++-aarch64-linux-gnu and runs the unit and end-to-end tests under
# qemu-aarch64-static, the NEON kernel among them. The tests need the arm64
# multiarch GoogleTest and ICU, and the arm64 C library for the code page
# conversions of their fixtures. The crash tests are not built there.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64
bash tools/deps.sh cmake make g++-aarch64-linux-gnu qemu-user-static libxxhash-dev \
  libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libicu-dev:arm64

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake >/dev/null
cmake --build build-aarch64 -j "$jobs"
# A test that hangs under the emulator fails after 5 minutes instead of
# holding the run.
ctest --test-dir build-aarch64 --output-on-failure -j "$jobs" --timeout 300
