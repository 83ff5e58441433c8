# Cross-builds tamoz.exe for 64-bit Windows with Debian's mingw-w64 (POSIX thread model):
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake && cmake --build build-win -j4
# The tests run under wine64 (see scripts/wine-ctest.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAMOZ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMOZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMOZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMOZ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMOZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one file: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under wine: one prefix inside the build tree, wine's
# own messages off, and a UTF-8 locale so that wine can give Unix file names
# to every name Windows can hold.
set(TAMOZ_WINE /usr/lib/wine/wine64 CACHE FILEPATH "wine64, which runs the cross-built tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 ${TAMOZ_WINE})
