# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (the POSIX
# thread model, which std::thread and std::mutex need):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# scripts/test-windows uses it for the core library and its tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KALVARO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KALVARO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVARO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVARO_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW tree (or a prefix named with
# <Package>_DIR), never from the build machine's own /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${KALVARO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime (libstdc++, libgcc, winpthread) goes into each program, so
# a program runs without DLLs copied beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Programs built here run under Wine, e.g. when gtest_discover_tests lists the
# tests of a test program.
find_program(KALVARO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KALVARO_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KALVARO_WINE64})
endif()
