# SPDX-License-Identifier: Apache-2.0
# Refuses an archive that defines a global name in sorvex::, the namespace
# of the public C++ header: a host that includes sorvex.hpp and links the
# archive would meet that name, and the linker would pick one of the two.
# The library's own C++ names live in sorvex_impl::.
#   cmake -DARCHIVE=<libsorvex.a> -P check_static_names.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -C --defined-only "${ARCHIVE}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
set(globals 0)
foreach(line IN LISTS lines)
  # Global symbols: an upper-case type letter (U, undefined, is left out by
  # --defined-only), or u for GNU unique ones.
  if(NOT line MATCHES "^[0-9a-fA-F]* +[A-TV-Zu] +(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR globals "${globals} + 1")
  if(name MATCHES "(^|[^A-Za-z0-9_:])sorvex::")
    string(APPEND found "\n  ${name}")
  endif()
endforeach()
if(globals EQUAL 0)
  message(FATAL_ERROR "no global symbol in ${ARCHIVE}: not the archive meant")
endif()
if(found)
  message(FATAL_ERROR "${ARCHIVE} defines names in the public namespace sorvex::${found}")
endif()
message(STATUS "${globals} global symbols in ${ARCHIVE}, none in sorvex::")
