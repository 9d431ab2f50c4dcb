# SPDX-License-Identifier: Apache-2.0
# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the
# resulting programs (tests, test discovery) under Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSORVEX_MINGW_PREFIX=<prefix with the cross-built mbed TLS> ...
#
# tools/windows/build-and-test.sh does all of this in one step.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_sorvex_triple x86_64-w64-mingw32)

# The posix-thread flavour: the win32-thread compilers of GCC 12 have no
# std::mutex or std::thread.
set(CMAKE_C_COMPILER ${_sorvex_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sorvex_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_sorvex_triple}-windres)

# Link the C, C++ and thread runtimes into every DLL and program, so that
# sorvex.dll and the test programs need nothing beyond the system DLLs.
# (-static-libgcc -static-libstdc++ alone would keep libwinpthread-1.dll.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the cross sysroot and from the prefix of
# cross-built dependencies only, never from the Linux system; programs
# (code generators, scripts) from the build machine.
set(SORVEX_MINGW_PREFIX "" CACHE PATH "Prefix holding cross-built dependencies (mbed TLS)")
set(CMAKE_FIND_ROOT_PATH /usr/${_sorvex_triple})
if(SORVEX_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SORVEX_MINGW_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# try_compile projects re-read this file: hand them the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEX_MINGW_PREFIX)

# ctest and gtest_discover_tests run every Windows program through this
# wrapper, in the Wine prefix of the build folder (WINEPREFIX, when set,
# wins). tools/windows/build-and-test.sh creates the prefix and starts the
# server before the tests run.
set(SORVEX_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for running the Windows programs")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-run.sh" --prefix "${SORVEX_WINEPREFIX}")
