# SPDX-License-Identifier: Apache-2.0
# The subsystem libraries (core, keys, session, package).
#
#   sorvex_subsystem(<name> SOURCES <files...> [FAULT_SOURCES <files...>]
#                    [DEPENDS <libraries...>])
#
# creates the static library sorvex_<name> from SOURCES, linked to DEPENDS.
# When the fault tests are built (SORVEX_FAULT_TESTS), it also creates
# sorvex_<name>_faults from the same sources plus FAULT_SOURCES, compiled
# with SORVEX_FAULT_INJECTION so that the fault points of core/fault.h are
# live, and linked to the _faults variants of the sorvex_ libraries among
# DEPENDS. Only the test library sorvex_faults is built from those; the
# shipped library's fault points compile to nothing.
function(sorvex_subsystem name)
  cmake_parse_arguments(S "" "" "SOURCES;FAULT_SOURCES;DEPENDS" ${ARGN})
  add_library(sorvex_${name} STATIC ${S_SOURCES})
  target_link_libraries(sorvex_${name} PUBLIC ${S_DEPENDS})
  sorvex_strict_warnings(sorvex_${name})
  if(NOT SORVEX_FAULT_TESTS)
    return()
  endif()
  set(_deps)
  foreach(_dep ${S_DEPENDS})
    if(_dep MATCHES "^sorvex_")
      list(APPEND _deps ${_dep}_faults)
    else()
      list(APPEND _deps ${_dep})
    endif()
  endforeach()
  add_library(sorvex_${name}_faults STATIC ${S_SOURCES} ${S_FAULT_SOURCES})
  target_link_libraries(sorvex_${name}_faults PUBLIC ${_deps})
  target_compile_definitions(sorvex_${name}_faults PUBLIC SORVEX_FAULT_INJECTION)
  sorvex_strict_warnings(sorvex_${name}_faults)
endfunction()
