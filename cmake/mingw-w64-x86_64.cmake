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

# Two compilers, one runtime. SORVEX_MINGW_COMPILER=clang (what
# tools/windows/build-and-test.sh builds the shipped DLL with) compiles with
# clang 14 and links with lld 14, which write CodeView debug information and
# a PDB beside every DLL and program, the symbols a Windows debugger reads;
# gcc (the default) uses mingw-w64's GCC, whose debug information is DWARF.
# Both use GCC's libstdc++, libgcc and mingw-w64's headers and C runtime, so
# objects of either (the static libcrypto is GCC-built) link together.
set(SORVEX_MINGW_COMPILER gcc CACHE STRING "Compiler for the Windows build: gcc or clang")
set_property(CACHE SORVEX_MINGW_COMPILER PROPERTY STRINGS gcc clang)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEX_MINGW_COMPILER)

set(_sorvex_sysroot /usr/${_sorvex_triple})
set(CMAKE_RC_COMPILER ${_sorvex_triple}-windres)

if(SORVEX_MINGW_COMPILER STREQUAL "clang")
  # The posix-thread runtime of GCC (std::mutex, std::thread; see below).
  file(GLOB _sorvex_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${_sorvex_triple}/*-posix)
  list(SORT _sorvex_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET _sorvex_gcc_dirs 0 _sorvex_gcc_dir)
  if(NOT EXISTS "${_sorvex_gcc_dir}/libstdc++.a")
    message(FATAL_ERROR "no posix-thread GCC runtime for ${_sorvex_triple} (Debian: g++-mingw-w64-x86-64-posix)")
  endif()
  set(CMAKE_C_COMPILER clang-14)
  set(CMAKE_CXX_COMPILER clang++-14)
  set(CMAKE_C_COMPILER_TARGET ${_sorvex_triple})
  set(CMAKE_CXX_COMPILER_TARGET ${_sorvex_triple})
  set(CMAKE_AR ${_sorvex_triple}-ar)
  set(CMAKE_RANLIB ${_sorvex_triple}-ranlib)
  set(CMAKE_STRIP ${_sorvex_triple}-strip)
  # --sysroot keeps the Linux headers and libraries out. -femulated-tls:
  # thread-locals the way GCC's runtime has them (libstdc++'s call_once
  # state is one). -gcodeview: CodeView instead of DWARF wherever -g asks
  # for debug information.
  set(_sorvex_flags "--sysroot=${_sorvex_sysroot} -femulated-tls -gcodeview")
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${_sorvex_gcc_dir}/include/c++ ${_sorvex_gcc_dir}/include/c++/${_sorvex_triple}
    ${_sorvex_gcc_dir}/include/c++/backward)
  # Control-flow guard: every indirect call of the code compiled here
  # checked (-cfguard), and every image with its table of valid call
  # targets (lld's -guard:cf; code of GCC-built archives, libcrypto among
  # them, is unchecked, and lld counts every function it refers to as a
  # valid target). The runtime's part of it is mingw-w64-cfguard.c.
  set(SORVEX_WINDOWS_CFGUARD ON CACHE BOOL "Build the clang Windows build with control-flow guard")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEX_WINDOWS_CFGUARD)
  set(_sorvex_cfguard_link "")
  if(SORVEX_WINDOWS_CFGUARD)
    # Compiled when configuring (a link input of every target, which the
    # build itself does not track): a changed source needs a relink, e.g.
    # a fresh build folder.
    set(_sorvex_cfguard_src "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cfguard.c")
    set(_sorvex_cfguard_obj "${CMAKE_BINARY_DIR}/sorvex-cfguard.obj")
    if(NOT EXISTS "${_sorvex_cfguard_obj}" OR "${_sorvex_cfguard_src}" IS_NEWER_THAN "${_sorvex_cfguard_obj}")
      execute_process(
        COMMAND ${CMAKE_C_COMPILER} --target=${_sorvex_triple} --sysroot=${_sorvex_sysroot} -O2 -g -gcodeview
          -c "${_sorvex_cfguard_src}" -o "${_sorvex_cfguard_obj}"
        RESULT_VARIABLE _sorvex_rc)
      if(NOT _sorvex_rc EQUAL 0)
        message(FATAL_ERROR "cannot compile ${_sorvex_cfguard_src}")
      endif()
    endif()
    string(APPEND _sorvex_flags " -Xclang -cfguard")
    set(_sorvex_cfguard_link " -Wl,-Xlink=-guard:cf \"${_sorvex_cfguard_obj}\"")
  endif()
  set(CMAKE_C_FLAGS_INIT "${_sorvex_flags}")
  set(CMAKE_CXX_FLAGS_INIT "${_sorvex_flags}")
  # -pthread: winpthreads, which GCC's runtime calls. --pdb= writes
  # <output>.pdb; the image names it by file name only (%_PDB%), not by
  # the path it had on the build machine. The compile flags reach the link
  # line too, where clang would call them unused.
  set(_sorvex_link "-static -Wno-unused-command-line-argument -fuse-ld=lld --ld-path=/usr/bin/ld.lld-14 -pthread -L${_sorvex_gcc_dir} -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB%${_sorvex_cfguard_link}")
else()
  # The posix-thread flavour: the win32-thread compilers of GCC 12 have no
  # std::mutex or std::thread.
  set(CMAKE_C_COMPILER ${_sorvex_triple}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${_sorvex_triple}-g++-posix)
  set(_sorvex_link "-static")
endif()

# Link the C, C++ and thread runtimes into every DLL and program, so that
# sorvex.dll and the test programs need nothing beyond the system DLLs.
# (-static-libgcc -static-libstdc++ alone would keep libwinpthread-1.dll.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_sorvex_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_sorvex_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_sorvex_link}")

# Libraries and headers come from the cross sysroot and from the prefix of
# cross-built dependencies only, never from the Linux system; programs
# (code generators, scripts) from the build machine.
set(SORVEX_MINGW_PREFIX "" CACHE PATH "Prefix holding cross-built dependencies (mbed TLS)")
set(CMAKE_FIND_ROOT_PATH ${_sorvex_sysroot})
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
