# Cross-compiles for 64-bit ARM Linux with Debian's aarch64 compilers
# (g++-aarch64-linux-gnu); programs are run with QEMU's user-mode emulator
# (qemu-user) on Debian's arm64 C and C++ libraries (libstdc++6:arm64 and
# the libc6:arm64 it brings). The compilers' own copies under
# /usr/aarch64-linux-gnu are an older build of the C library: a program
# loaded from them hangs in its first thread's creation.
#
# Libraries beyond those come from Debian's arm64 packages installed beside
# this machine's own (libdeflate-dev:arm64, zlib1g-dev:arm64 for the tests): headers in /usr/include, libraries
# in /usr/lib/aarch64-linux-gnu, which the emulator reaches too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
