# Cross-builds for aarch64 Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# With -DQM_BUILD_TESTS=OFF that is just the programs. The tests link
# Debian's arm64 multiarch GoogleTest and ICU (libgtest-dev:arm64,
# libicu-dev:arm64) and run under qemu-aarch64-static; tools/test-aarch64.sh
# installs all of it and runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own libraries, then the arm64 multiarch ones.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu")

find_program(QM_QEMU_AARCH64 qemu-aarch64-static)
if(QM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_QEMU_AARCH64})
endif()
