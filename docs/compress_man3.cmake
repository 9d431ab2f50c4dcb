# SPDX-License-Identifier: Apache-2.0
# Turns Doxygen's man3 output (IN) into what a Debian package ships (OUT):
# every page compressed with gzip -9n, and every one-line ".so man3/X.3"
# page a symbolic link to X.3.gz.
file(MAKE_DIRECTORY "${OUT}")
file(GLOB pages RELATIVE "${IN}" "${IN}/*.3")
if(NOT pages)
  message(FATAL_ERROR "Doxygen wrote no man3 pages into ${IN}")
endif()
foreach(page IN LISTS pages)
  file(READ "${IN}/${page}" text)
  if(text MATCHES "^\\.so man3/([^\n]+)\n?$")
    file(CREATE_LINK "${CMAKE_MATCH_1}.gz" "${OUT}/${page}.gz" SYMBOLIC)
  else()
    execute_process(COMMAND gzip -9nc "${IN}/${page}" OUTPUT_FILE "${OUT}/${page}.gz" RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endif()
endforeach()
