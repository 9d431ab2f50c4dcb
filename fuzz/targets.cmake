# SPDX-License-Identifier: Apache-2.0
# The fuzz targets and what they share, for the fuzz build
# (fuzz/CMakeLists.txt: clang and libFuzzer) and for the replay of the kept
# inputs in every test build (fuzz/regressions.cmake: any compiler).
#
# Every target is one source file <name>.cpp that defines
# LLVMFuzzerTestOneInput; its kept inputs live in regressions/<name>/.

set(SORVEX_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(SORVEX_FUZZ_TARGETS
  decode_client
  decode_server
  public_key_from_request
  server_request_to_buffers
  key_install
  data_retagged
  request_retagged)

# sorvex_fuzz_support: the exports compiled into a static library, so that
# one program calls them and the internal frame functions on one
# LibraryContext, plus the targets' shared set-up. sorvex_make_corpus: the
# seed corpus writer.
function(sorvex_fuzz_add_support)
  get_target_property(_api_sources sorvex SOURCES)
  list(FILTER _api_sources INCLUDE REGEX "_exports\\.cpp$")
  list(TRANSFORM _api_sources PREPEND "${PROJECT_SOURCE_DIR}/api/")
  add_library(sorvex_fuzz_support STATIC
    ${_api_sources}
    "${SORVEX_FUZZ_DIR}/fuzz_support.cpp"
    "${SORVEX_FUZZ_DIR}/received_package.cpp")
  target_include_directories(sorvex_fuzz_support PUBLIC
    "${SORVEX_FUZZ_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(sorvex_fuzz_support PUBLIC sorvex_package)
  sorvex_strict_warnings(sorvex_fuzz_support)

  add_executable(sorvex_make_corpus "${SORVEX_FUZZ_DIR}/make_corpus.cpp")
  target_link_libraries(sorvex_make_corpus PRIVATE sorvex_fuzz_support)
  sorvex_strict_warnings(sorvex_make_corpus)
endfunction()
