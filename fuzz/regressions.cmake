# SPDX-License-Identifier: Apache-2.0
# Replays the kept fuzz inputs (fuzz/regressions/<target>/) and the seed
# corpus in the normal test suite, with whatever compiler builds the tests:
# each target is linked with a plain main that runs it over every file.
# Included from tests/CMakeLists.txt.

include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
sorvex_fuzz_add_support()

set(_seeds "${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds")
add_test(NAME fuzz_seed_corpus COMMAND sorvex_make_corpus "${_seeds}")
set_tests_properties(fuzz_seed_corpus PROPERTIES FIXTURES_SETUP sorvex_fuzz_seeds)

foreach(_target ${SORVEX_FUZZ_TARGETS})
  add_executable(replay_${_target} "${SORVEX_FUZZ_DIR}/${_target}.cpp" "${SORVEX_FUZZ_DIR}/replay_main.cpp")
  target_link_libraries(replay_${_target} PRIVATE sorvex_fuzz_support)
  sorvex_strict_warnings(replay_${_target})
  add_test(NAME fuzz_replay.${_target}
    COMMAND replay_${_target} "${SORVEX_FUZZ_DIR}/regressions/${_target}" "${_seeds}/${_target}")
  set_tests_properties(fuzz_replay.${_target} PROPERTIES FIXTURES_REQUIRED sorvex_fuzz_seeds)
endforeach()
