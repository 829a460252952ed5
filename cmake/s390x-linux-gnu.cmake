# Cross-compiles for 64-bit IBM Z Linux, a big-endian machine, with Debian's
# s390x compilers (g++-s390x-linux-gnu); programs are run with QEMU's
# user-mode emulator (qemu-user) on the compilers' own C and C++ libraries.
#
# Debian's s390x library packages cannot be installed beside this machine's
# own (the security archive carries no s390x, so their versions differ);
# scripts/lib.sh unpacks them into build/s390x-libraries instead, and
# libdeflate (and for the tests zlib) is linked in from there, so the
# programs need nothing more to run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

get_filename_component(unpacked_libraries ${CMAKE_CURRENT_LIST_DIR}/../build/s390x-libraries ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu ${unpacked_libraries} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
