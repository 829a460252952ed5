# Cross-compiles for 32-bit Windows with the i686 MinGW-w64 compilers
# (Debian package g++-mingw-w64-i686-posix); programs are run with Wine.
#
# libdeflate has no MinGW package in Debian: scripts/lib.sh builds Debian's
# source with these compilers into build/mingw-libdeflate (include/, lib/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

get_filename_component(built_libraries ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-libdeflate ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${built_libraries})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
