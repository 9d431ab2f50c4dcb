# SPDX-License-Identifier: Apache-2.0
# Compile options for the test programs' own sources; the library they
# link keeps the build type's flags, so what they test is built as shipped.
# The test sources are most of what a build compiles, and at -O2 -g they
# took about two and a half times as long as at -Og with line tables (-g1),
# which still give every report its function and line. A Debug build keeps
# its own; SORVEX_TEST_COMPILE_OPTIONS set empty keeps the build type's.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_sorvex_test_options_default "")
else()
  set(_sorvex_test_options_default "-Og;-g1")
endif()
set(SORVEX_TEST_COMPILE_OPTIONS "${_sorvex_test_options_default}" CACHE STRING
  "Compile options of the test programs' own sources (a list; empty: the build type's)")

# GoogleTest's header alone takes about 1.6 s to compile, more than many a
# test file's own code: a program of several files parses it once, as a
# precompiled header. One or two files gain nothing from it.
function(sorvex_test_program target)
  if(SORVEX_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${SORVEX_TEST_COMPILE_OPTIONS})
  endif()
  get_target_property(_sources ${target} SOURCES)
  list(LENGTH _sources _count)
  if(_count GREATER_EQUAL 6)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()
