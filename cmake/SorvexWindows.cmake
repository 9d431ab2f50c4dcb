# Windows (mingw-w64) specifics of the build, kept in one place. Include it
# from the top-level CMakeLists.txt before the first add_subdirectory();
# everything here does nothing on other platforms.
#
#   sorvex_find_googletest()          GTest::gtest / GTest::gtest_main (and
#                                     GTest::gmock*) on every platform
#   sorvex_windows_library(<target>)  sorvex.dll naming and export hygiene
#   sorvex_discover_tests(<target> [gtest_discover_tests arguments...])
#   sorvex_windows_add_export_test(<target>)

set(SORVEX_TEST_DISCOVERY_TIMEOUT 60 CACHE STRING
  "Seconds a test program may take to list its tests (Wine start-up included)")

if(WIN32)
  # The Windows loader looks for a DLL beside the program first: put the DLL
  # and every test program in one folder so the tests find sorvex.dll.
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  endif()
endif()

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
# its import library libsorvex.dll.a. Only the functions marked SORVEX_API
# are exported: never let the linker export everything when it sees no
# dllexport, which would publish mbed TLS and the C++ runtime.
function(sorvex_windows_library target)
  if(NOT WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  if(MINGW)
    target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols)
  endif()
endfunction()

# gtest_discover_tests with what a cross build needs: the programs are
# listed under Wine, which is slow to start, and only when ctest runs, so
# the build itself never starts Wine.
function(sorvex_discover_tests target)
  include(GoogleTest)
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
endfunction()
