# SPDX-License-Identifier: Apache-2.0
# Runs the constant-flow table under Valgrind's memcheck:
#   -DVALGRIND=... -DPROGRAM=... -DMODE=table    every row, no report
#   -DVALGRIND=... -DPROGRAM=... -DMODE=control  the variable-time control,
#                                                which memcheck must report
set(_args)
if(MODE STREQUAL "control")
  set(_args --gtest_also_run_disabled_tests --gtest_filter=ConstantFlowControl.*)
endif()
execute_process(COMMAND "${VALGRIND}" --error-exitcode=99 "${PROGRAM}" ${_args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(MODE STREQUAL "table")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "PASSED" OR out MATCHES "SKIPPED")
    message(FATAL_ERROR "the constant-flow table under memcheck: exit ${rc}\n${out}\n${err}")
  endif()
elseif(MODE STREQUAL "control")
  if(NOT rc EQUAL 99 OR NOT out MATCHES "\\[  PASSED  \\] 1 test" OR NOT err MATCHES "uninitialised")
    message(FATAL_ERROR "memcheck did not report the variable-time compare: exit ${rc}\n${out}\n${err}")
  endif()
else()
  message(FATAL_ERROR "MODE must be table or control")
endif()
message(STATUS "constant flow (${MODE}): as expected")
