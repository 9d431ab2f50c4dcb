# SPDX-License-Identifier: Apache-2.0
# Windows (mingw-w64) specifics of the build, kept in one place. Include it
# from the top-level CMakeLists.txt before the first add_subdirectory();
# everything here does nothing on other platforms.
#
#   sorvex_windows_static_openssl()   bcrypt for the static libcrypto
#   sorvex_find_googletest()          GTest::gtest / GTest::gtest_main (and
#                                     GTest::gmock*) on every platform
#   sorvex_windows_library(<target>)  sorvex.dll naming and export hygiene
#   sorvex_discover_tests(<target> [gtest_discover_tests arguments...])
#   sorvex_windows_add_export_test(<target>)   its tables, PDB and CFG
#   sorvex_windows_add_msvc_link_test(<target>)

set(SORVEX_TEST_DISCOVERY_TIMEOUT 60 CACHE STRING
  "Seconds a test program may take to list its tests (Wine start-up included)")

if(WIN32)
  # The Windows loader looks for a DLL beside the program first: put the DLL
  # and every test program in one folder so the tests find sorvex.dll.
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  endif()
endif()

# The DLL holds libcrypto (a static build from Debian's OpenSSL source, made
# by tools/windows/build-and-test.sh): nothing beside sorvex.dll to ship or
# to find at run time.
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
# Call after find_package(OpenSSL). The static libcrypto takes its entropy
# from BCryptGenRandom.
function(sorvex_windows_static_openssl)
  if(WIN32 AND TARGET OpenSSL::Crypto)
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES bcrypt)
  endif()
endfunction()

# Linux uses Debian's prebuilt GoogleTest; a cross build compiles it from
# Debian's source copy, with the same target names.
set(SORVEX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources for cross builds (Debian package googletest)")
function(sorvex_find_googletest)
  if(TARGET GTest::gtest)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(NOT EXISTS "${SORVEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
      message(FATAL_ERROR "GoogleTest sources not found in ${SORVEX_GOOGLETEST_SOURCE_DIR} (apt-get install googletest)")
    endif()
    set(INSTALL_GTEST OFF)
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory("${SORVEX_GOOGLETEST_SOURCE_DIR}"
      "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endfunction()

# The shared library as sorvex.dll (mingw would name it libsorvex.dll) with
# its import libraries: libsorvex.dll.a for mingw, and sorvex.lib for MSVC
# (and clang-cl, lld-link), made from the module-definition file sorvex.def
# that the linker writes of the DLL's exports. All three lie in the folder of
# the import library. Only the functions marked SORVEX_API are exported:
# never let the linker export everything when it sees no dllexport, which
# would publish mbed TLS and the C++ runtime.
function(sorvex_windows_library target)
  if(NOT WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  if(NOT MINGW)
    return()
  endif()
  target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols
    "-Wl,--output-def,$<TARGET_LINKER_FILE_DIR:${target}>/sorvex.def")
  # llvm-dlltool writes the short import format MSVC's linker reads best;
  # binutils' dlltool serves too.
  find_program(SORVEX_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 x86_64-w64-mingw32-dlltool
    DOC "dlltool that makes sorvex.lib from sorvex.def")
  if(NOT SORVEX_DLLTOOL)
    message(FATAL_ERROR "no dlltool for sorvex.lib (Debian: llvm or binutils-mingw-w64-x86-64)")
  endif()
  get_filename_component(_name "${SORVEX_DLLTOOL}" NAME)
  if(_name MATCHES "^llvm-dlltool")
    set(_machine -m i386:x86-64)
  else()
    set(_machine -m i386:x86-64 --no-leading-underscore)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${SORVEX_DLLTOOL}" ${_machine} -d "$<TARGET_LINKER_FILE_DIR:${target}>/sorvex.def"
      -D "$<TARGET_FILE_NAME:${target}>" -l "$<TARGET_LINKER_FILE_DIR:${target}>/sorvex.lib"
    COMMENT "MSVC import library sorvex.lib"
    VERBATIM)
endfunction()

# gtest_discover_tests with what a cross build needs: the programs are
# listed under Wine, which is slow to start, and only when ctest runs, so
# the build itself never starts Wine. Every GoogleTest program is registered
# here, so it gets the test programs' compile options here too.
include(SorvexTestOptions)
function(sorvex_discover_tests target)
  include(GoogleTest)
  sorvex_test_program(${target})
  if(CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} ${ARGN}
      DISCOVERY_TIMEOUT ${SORVEX_TEST_DISCOVERY_TIMEOUT}
      DISCOVERY_MODE PRE_TEST)
  else()
    gtest_discover_tests(${target} ${ARGN}
      DISCOVERY_TIMEOUT ${SORVEX_TEST_DISCOVERY_TIMEOUT})
  endif()
endfunction()

# The export and import tables of the DLL, checked by ctest.
function(sorvex_windows_add_export_test target)
  if(NOT WIN32)
    return()
  endif()
  set(_tools "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/windows")
  add_test(NAME windows_dll_tables
    COMMAND "${_tools}/check-dll-exports.sh" "$<TARGET_FILE:${target}>"
            "${PROJECT_SOURCE_DIR}/include/sorvex.h")
  # lld writes sorvex.pdb beside the DLL (the clang build of
  # cmake/mingw-w64-x86_64.cmake): it must be the DLL's own, with the
  # library's code in it line by line.
  if(SORVEX_MINGW_COMPILER STREQUAL "clang")
    add_test(NAME windows_dll_pdb
      COMMAND "${_tools}/check-pdb.sh" "$<TARGET_FILE:${target}>"
              "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb" "${PROJECT_BINARY_DIR}")
    if(SORVEX_WINDOWS_CFGUARD)
      add_test(NAME windows_dll_cfguard
        COMMAND "${_tools}/check-cfguard.sh" "$<TARGET_FILE:${target}>")
    endif()
  endif()
endfunction()

# A C program linked by lld in MSVC mode against sorvex.lib alone (no MSVC
# headers or libraries on this machine: freestanding, no C runtime), run
# under Wine beside the DLL. Needs clang and lld-link; without them the test
# is left out with a note.
function(sorvex_windows_add_msvc_link_test target)
  if(NOT WIN32 OR NOT MINGW)
    return()
  endif()
  find_program(SORVEX_CLANG NAMES clang clang-14 DOC "clang for the MSVC import library test")
  find_program(SORVEX_LLD_LINK NAMES lld-link lld-link-14 DOC "lld-link for the MSVC import library test")
  if(NOT SORVEX_CLANG OR NOT SORVEX_LLD_LINK)
    message(STATUS "sorvex.lib link test left out: no clang or lld-link (Debian: clang-14, lld-14)")
    return()
  endif()
  set(_tools "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/windows")
  add_test(NAME windows_msvc_import_library
    COMMAND bash "${_tools}/msvc-link-test.sh" "${SORVEX_CLANG}" "${SORVEX_LLD_LINK}"
      "${PROJECT_SOURCE_DIR}/include" "$<TARGET_LINKER_FILE_DIR:${target}>/sorvex.lib"
      "$<TARGET_FILE_DIR:${target}>" "${SORVEX_WINEPREFIX}")
endfunction()
