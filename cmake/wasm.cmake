# Builds the page's WebAssembly module with Debian's emscripten (the "page"
# preset). Debian's libraries are not built for WebAssembly: scripts/lib.sh
# builds the compressor the program links from Debian's source with emcc
# into build/wasm-libraries (include/, lib/), where this file looks too.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

get_filename_component(built_libraries ${CMAKE_CURRENT_LIST_DIR}/../build/wasm-libraries ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH ${built_libraries})
