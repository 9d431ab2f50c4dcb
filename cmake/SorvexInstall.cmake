# SPDX-License-Identifier: Apache-2.0
# Installation of the library for host projects (debian/ packages it).
# Include it at the end of the top-level CMakeLists.txt, after every
# add_subdirectory(), so that the targets of api/ and tools/ exist.
#
#   cmake --install <build> [--prefix <dir>]
#     <libdir>/libsorvex.so.1.1.0, libsorvex.so.1 (soname), libsorvex.so
#     <libdir>/libsorvex.a                     with SORVEX_BUILD_STATIC=ON
#     <includedir>/sorvex.h, sorvex.hpp        (the C++ interface, header-only)
#     <libdir>/pkgconfig/sorvex.pc
#     <libdir>/cmake/Sorvex/                   find_package(Sorvex)
#     <datadir>/doc/libsorvex-dev/README.md    (Windows: README.md, LICENSE)
#     <mandir>/man3/                            with SORVEX_BUILD_DOCS=ON
#     <bindir>/sorvex-inspect, sorvex-demo, sorvex-key   when they are built
#     <mandir>/man1/sorvex-inspect.1.gz, sorvex-demo.1.gz, sorvex-key.1.gz
#     <libdir>/wireshark/plugins/sorvex.lua   the dissector, with the tools
#     <libdir>/wireshark/plugins/sorvex_crypto.lua   its crypto module
#
# Components: runtime (the shared library), development (everything a host
# needs to build against it), tools (sorvex-inspect, sorvex-demo,
# sorvex-key); debian/*.install splits the install into the packages
# libsorvex1, libsorvex-dev and sorvex-tools the same way.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(SORVEX_BUILD_STATIC "Also build libsorvex.a from the objects of the shared library" OFF)
# A project that takes Sorvex in with add_subdirectory() links the targets
# directly and does not want our files in its own install tree.
if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  set(_sorvex_top_level ON)
else()
  set(_sorvex_top_level OFF)
endif()
option(SORVEX_INSTALL "Generate the install rules and the packages" ${_sorvex_top_level})

set(SORVEX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Sorvex")
set(SORVEX_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# ---- static library: the very objects that make up libsorvex.so ----------
if(SORVEX_BUILD_STATIC)
  add_library(sorvex_static STATIC
    $<TARGET_OBJECTS:sorvex>
    $<TARGET_OBJECTS:sorvex_package>
    $<TARGET_OBJECTS:sorvex_session>
    $<TARGET_OBJECTS:sorvex_keys>
    $<TARGET_OBJECTS:sorvex_crypto>
    $<TARGET_OBJECTS:sorvex_core>)
  # No sources of its own, so CMake cannot tell the language; it matters to
  # a C host, which must link through the C++ driver (or add -lstdc++).
  set_target_properties(sorvex_static PROPERTIES
    OUTPUT_NAME sorvex
    EXPORT_NAME sorvex_static
    LINKER_LANGUAGE CXX)
  target_include_directories(sorvex_static PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  # What the shared library resolves at its own link time, a static
  # consumer has to link itself; PRIVATE exports it as link-only, since the
  # header needs nothing of the crypto backend.
  # nettle (SHA-256 beside OpenSSL before 3.5) goes in by name, as -lnettle:
  # its pkg-config target exists only in this build.
  set(_sorvex_static_deps ${SORVEX_CRYPTO_DEPENDENCY_${SORVEX_CRYPTO}})
  list(TRANSFORM _sorvex_static_deps REPLACE "^PkgConfig::NETTLE$" "nettle")
  target_link_libraries(sorvex_static PRIVATE ${_sorvex_static_deps} Threads::Threads)
  # The C++ runtime too: a host written in C links with the C driver, which
  # knows nothing of it. These are the libraries the C++ driver adds beyond
  # the C driver's (GCC: stdc++ and m); a C++ host links them anyway.
  set(_sorvex_cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
    list(REMOVE_ITEM _sorvex_cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  endif()
  list(REMOVE_DUPLICATES _sorvex_cxx_runtime)
  foreach(_lib IN LISTS _sorvex_cxx_runtime)
    target_link_libraries(sorvex_static INTERFACE "$<LINK_ONLY:${_lib}>")
  endforeach()
  if(WIN32)
    # Keeps the header from declaring the functions as DLL imports.
    target_compile_definitions(sorvex_static INTERFACE SORVEX_STATIC)
  endif()
  add_library(Sorvex::sorvex_static ALIAS sorvex_static)
endif()

if(NOT SORVEX_INSTALL)
  return()
endif()

# ---- the library, its header, its documentation ----------------------------
install(TARGETS sorvex EXPORT SorvexTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/sorvex.h" "${PROJECT_SOURCE_DIR}/include/sorvex.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
if(MINGW)
  # Beside libsorvex.dll.a: the MSVC import library and the module-definition
  # file it was made from (cmake/SorvexWindows.cmake).
  install(FILES "$<TARGET_LINKER_FILE_DIR:sorvex>/sorvex.lib" "$<TARGET_LINKER_FILE_DIR:sorvex>/sorvex.def"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()
if(WIN32)
  # The Windows archive: the licence and the README at its top.
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION . COMPONENT development)
else()
  # Each Debian package keeps its documents in share/doc/<package>; the
  # licence is in the copyright file every package carries.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libsorvex-dev" COMPONENT development)
endif()

foreach(_tool sorvex-inspect sorvex-demo sorvex-key)
  if(NOT TARGET ${_tool})
    continue()
  endif()
  # Found through the run path when installed outside the system's
  # library folders (a staging prefix, /opt/...); none is needed otherwise.
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _sorvex_system_libdir)
  if(_sorvex_system_libdir EQUAL -1 AND NOT WIN32)
    file(RELATIVE_PATH _sorvex_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set_target_properties(${_tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${_sorvex_bin_to_lib}")
  endif()
  install(TARGETS ${_tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
endforeach()

# The Wireshark dissector with the tools, where Wireshark and tshark load
# global Lua plugins from, and beside it the crypto module it requires (Lua
# finds modules in the plugin folders).
if(SORVEX_BUILD_TOOLS AND NOT WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/tools/wireshark/sorvex.lua" "${PROJECT_SOURCE_DIR}/tools/wireshark/sorvex_crypto.lua"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins" COMPONENT tools)
endif()

install(EXPORT SorvexTargets
  NAMESPACE Sorvex::
  DESTINATION "${SORVEX_CMAKE_DIR}"
  COMPONENT development)
if(SORVEX_BUILD_STATIC)
  # A targets file of its own: hosts of the shared library then never need
  # the crypto backend's development files, and the config loads this file only when
  # it finds them.
  install(TARGETS sorvex_static EXPORT SorvexStaticTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
  if(CMAKE_STRIP)
    # cmake --install --strip (and cpack) strip only linked binaries; the
    # archive keeps its symbols but loses the debug information and the
    # compiler identification (.comment) of every object.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND [[${CMAKE_STRIP}]] --strip-debug --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:sorvex_static>\"
          RESULT_VARIABLE _sorvex_strip_result)
        if(_sorvex_strip_result)
          message(FATAL_ERROR \"stripping $<TARGET_FILE_NAME:sorvex_static> failed\")
        endif()
      endif()
      " COMPONENT development)
  endif()
  install(EXPORT SorvexStaticTargets
    NAMESPACE Sorvex::
    DESTINATION "${SORVEX_CMAKE_DIR}"
    COMPONENT development)
endif()

# ---- CMake package: find_package(Sorvex) ------------------------------------
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/SorvexConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/SorvexConfig.cmake"
  INSTALL_DESTINATION "${SORVEX_CMAKE_DIR}")
# The soname carries the major version: a host built for 1.x runs with any
# later 1.y, and asks for no more than that.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/SorvexConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/SorvexConfig.cmake"
  "${PROJECT_BINARY_DIR}/SorvexConfigVersion.cmake"
  DESTINATION "${SORVEX_CMAKE_DIR}"
  COMPONENT development)

# ---- pkg-config: sorvex.pc ---------------------------------------------------
if(WIN32)
  # The Windows archive is unpacked anywhere: a prefix written into
  # sorvex.pc would be wrong wherever it lands.
  return()
endif()
# Written at install time, so that the prefix is the one the files land in:
# cmake --install --prefix and cpack both choose it after configuration.
# Debian's mbed TLS 2.28 ships no mbedcrypto.pc, so a static consumer gets
# the backend's library through Libs.private rather than Requires.private.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_sorvex_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_sorvex_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_sorvex_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_sorvex_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(SORVEX_CRYPTO STREQUAL "openssl")
  set(_sorvex_pc_libs_private "-lcrypto")
  if(TARGET PkgConfig::NETTLE)
    string(APPEND _sorvex_pc_libs_private " -lnettle")
  endif()
else()
  set(_sorvex_pc_libs_private "-lmbedcrypto")
endif()
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND _sorvex_pc_libs_private " ${CMAKE_THREAD_LIBS_INIT}")
endif()
if(NOT WIN32)
  # The library is C++: a C host linking libsorvex.a needs the C++ runtime.
  string(APPEND _sorvex_pc_libs_private " -lstdc++ -lm")
endif()
set(_sorvex_pc_out "${PROJECT_BINARY_DIR}/pkgconfig/sorvex.pc")
install(CODE "
  set(SORVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(SORVEX_PC_LIBDIR [[${_sorvex_pc_libdir}]])
  set(SORVEX_PC_INCLUDEDIR [[${_sorvex_pc_includedir}]])
  set(SORVEX_PC_VERSION [[${PROJECT_VERSION}]])
  set(SORVEX_PC_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(SORVEX_PC_LIBS_PRIVATE [[${_sorvex_pc_libs_private}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/sorvex.pc.in]] [[${_sorvex_pc_out}]] @ONLY)
  " COMPONENT development)
install(FILES "${_sorvex_pc_out}"
  DESTINATION "${SORVEX_PKGCONFIG_DIR}" COMPONENT development)

