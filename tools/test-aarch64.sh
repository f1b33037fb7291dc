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
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"
# A test that hangs under the emulator fails after 5 minutes instead of
# holding the run (the aarch64 test preset's timeout).
ctest --preset aarch64 -j "$jobs"
