# SPDX-License-Identifier: Apache-2.0
# Debian packages of the install components (included by SorvexInstall.cmake):
#   libsorvex1     runtime: the shared library, depends on libssl3 (the
#                  OpenSSL backend; libmbedcrypto7 for an mbed TLS build)
#   libsorvex-dev  development: header, libsorvex.so link, libsorvex.a when
#                  built, sorvex.pc, the CMake package, the manual pages of
#                  the API, the README
#   sorvex-tools   tools: sorvex-inspect and sorvex-demo with their manual pages
#   python3-sorvex the Python package (SorvexPython.cmake)
# Build them from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (which
# also gives the multiarch library directory):  cpack -G DEB  in the build
# folder. On Windows cpack makes one ZIP archive instead (sorvex-<version>-win64.zip).
#
# Each package is one sorvex_deb_package() call below; a new package is one
# more call (its component's files installed with COMPONENT <component>).
# Every package gets /usr/share/doc/<package>/copyright and
# changelog.Debian.gz from packaging/debian/, and its lintian overrides; the
# version and the maintainer
# of the packages are those of the changelog's latest entry, which must match
# the project version.

include_guard(GLOBAL)

set(SORVEX_DEBIAN_DIR "${PROJECT_SOURCE_DIR}/packaging/debian")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_sorvex_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# ---- the changelog: version and maintainer ------------------------------------
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${SORVEX_DEBIAN_DIR}/changelog" "${SORVEX_DEBIAN_DIR}/copyright")
file(STRINGS "${SORVEX_DEBIAN_DIR}/changelog" _sorvex_changelog_head LIMIT_COUNT 1)
if(NOT _sorvex_changelog_head MATCHES "^sorvex \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line names no version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL _sorvex_deb_version)
  message(FATAL_ERROR "packaging/debian/changelog starts with ${CMAKE_MATCH_1}, "
    "the project is ${_sorvex_deb_version}: add a changelog entry for the new version")
endif()
file(STRINGS "${SORVEX_DEBIAN_DIR}/changelog" _sorvex_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _sorvex_changelog_trailer MATCHES "^ -- (.+ <[^>]+>)  ")
  message(FATAL_ERROR "packaging/debian/changelog: the latest entry has no maintainer line")
endif()
set(CPACK_PACKAGE_CONTACT "${CMAKE_MATCH_1}")

# gzip -9n: the form Debian wants (maximal compression, no name or time stamp).
set(SORVEX_DEB_CHANGELOG_GZ "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
execute_process(COMMAND gzip -9nc "${SORVEX_DEBIAN_DIR}/changelog"
  OUTPUT_FILE "${SORVEX_DEB_CHANGELOG_GZ}" RESULT_VARIABLE _sorvex_gzip_result)
if(_sorvex_gzip_result)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()

# ---- common settings -------------------------------------------------------------
set(CPACK_PACKAGE_NAME "sorvex")
set(CPACK_PACKAGE_VENDOR "Sorvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Empty: each package's description below starts with its own synopsis, and
# CPack would put a common summary in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
# The files carry the configured prefix (sorvex.pc is written at install
# time for it); a Debian package must put them there.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  # One archive of the components listed below, its files at its top.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
else()
  set(CPACK_GENERATOR "DEB")
endif()
# No source packages: the tree is a git clone, and a tarball of it would
# sweep up the build folders.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the ELF files (dpkg-shlibdeps), so the runtime package asks
# for the libraries it was linked with (libmbedcrypto7 or libssl3,
# libstdc++6, libc6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps cannot see libsorvex1 (it is being built right now), so
# the packages that need it name it; it still has to find the library to
# read their other needs: the build tree's copy serves.
get_target_property(_sorvex_binary_dir sorvex BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_sorvex_binary_dir}")
# What libsorvex-dev needs beside the library when it ships libsorvex.a:
# the development files of the crypto library the archive was built with.
if(SORVEX_CRYPTO STREQUAL "openssl")
  set(SORVEX_DEB_STATIC_DEPENDS "libssl-dev (>= 3.0)")
  if(TARGET PkgConfig::NETTLE)
    string(APPEND SORVEX_DEB_STATIC_DEPENDS ", nettle-dev")
  endif()
else()
  set(SORVEX_DEB_STATIC_DEPENDS "libmbedtls-dev (>= 2.16), libmbedtls-dev (<< 3)")
endif()

set(CPACK_COMPONENTS_ALL "")

# sorvex_deb_package(<component> NAME <package> SECTION <section>
#   SUMMARY <synopsis> DESCRIPTION <long description> [DEPENDS <depends>]
#   [ARCHITECTURE all] [CONTROL_EXTRA <files>...])
# Declares the Debian package of an install component and installs its
# copyright file and changelog into share/doc/<package>/.
function(sorvex_deb_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;SECTION;SUMMARY;DESCRIPTION;DEPENDS;ARCHITECTURE" "CONTROL_EXTRA")
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${arg_NAME}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${arg_SECTION}" PARENT_SCOPE)
  # The first line is the synopsis, the rest the long description.
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DISPLAY_NAME "${arg_NAME}" PARENT_SCOPE)
  if(arg_DEPENDS)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${arg_DEPENDS}" PARENT_SCOPE)
  endif()
  if(arg_ARCHITECTURE)
    # "all" for a package without compiled code (a Python module loading
    # libsorvex.so.1, for one).
    set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE "${arg_ARCHITECTURE}" PARENT_SCOPE)
  endif()
  if(arg_CONTROL_EXTRA)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${arg_CONTROL_EXTRA}" PARENT_SCOPE)
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  if(WIN32)
    return()
  endif()
  install(FILES "${SORVEX_DEBIAN_DIR}/copyright" "${SORVEX_DEB_CHANGELOG_GZ}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME}" COMPONENT ${component})
  # lintian takes a first changelog entry of a -1 version for an upload to
  # the Debian archive, which would close the bug that asked for the
  # package. These packages are distributed outside the archive.
  set(_overrides "${PROJECT_BINARY_DIR}/debian/lintian/${arg_NAME}")
  file(WRITE "${_overrides}"
    "# Distributed outside the Debian archive: there is no request-for-packaging bug to close.\n"
    "${arg_NAME}: initial-upload-closes-no-bugs\n")
  install(FILES "${_overrides}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT ${component})
endfunction()

# ---- libsorvex1 ---------------------------------------------------------------------
set(_sorvex_runtime_package "libsorvex${PROJECT_VERSION_MAJOR}")
# Control files: the symbols file (each export with the version that
# brought it) and the ldconfig trigger. CPack would add postinst and postrm
# scripts that call ldconfig themselves; naming scripts that do not exist
# keeps it from writing them (it skips them with a note).
set(_sorvex_control "${PROJECT_BINARY_DIR}/debian/${_sorvex_runtime_package}")
file(MAKE_DIRECTORY "${_sorvex_control}")
configure_file("${SORVEX_DEBIAN_DIR}/${_sorvex_runtime_package}.symbols" "${_sorvex_control}/symbols" COPYONLY)
file(WRITE "${_sorvex_control}/triggers" "activate-noawait ldconfig\n")
sorvex_deb_package(runtime
  NAME "${_sorvex_runtime_package}"
  SECTION libs
  SUMMARY "P-256 key agreement and package protection library"
  DESCRIPTION "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange
(ChaCha20 bodies, HMAC-SHA-256 tags). The host carries the bytes.

This package holds the shared library."
  CONTROL_EXTRA "${_sorvex_control}/symbols" "${_sorvex_control}/triggers"
    "${_sorvex_control}/no-ldconfig-scripts/postinst" "${_sorvex_control}/no-ldconfig-scripts/postrm")
# A shlibs file beside the symbols file, for tools that read only that.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# ---- libsorvex-dev ---------------------------------------------------------------------
# Exactly the matching library: the link libsorvex.so points at its file.
set(_sorvex_dev_depends "${_sorvex_runtime_package} (= ${_sorvex_deb_version})")
if(SORVEX_BUILD_STATIC)
  string(APPEND _sorvex_dev_depends ", ${SORVEX_DEB_STATIC_DEPENDS}")
endif()
sorvex_deb_package(development
  NAME libsorvex-dev
  SECTION libdevel
  SUMMARY "P-256 key agreement and package protection library - development files"
  DESCRIPTION "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange.

This package holds the header, the link to the shared library, the
static library when it was built, sorvex.pc for pkg-config, the CMake
package for find_package(Sorvex), the API reference as manual pages in
section 3 and the README."
  DEPENDS "${_sorvex_dev_depends}")

# ---- sorvex-tools -----------------------------------------------------------------------
if(TARGET sorvex-inspect OR TARGET sorvex-demo)
  sorvex_deb_package(tools
    NAME sorvex-tools
    SECTION utils
    SUMMARY "inspect and demonstrate Sorvex key agreement packages"
    DESCRIPTION "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange.

This package holds sorvex-inspect, which decodes a package, checks its
tag with given keys and shows its body, for debugging a deployment, and
sorvex-demo, which runs a client and a server process over loopback and
shows every step of the handshake and the data packages."
    DEPENDS "${_sorvex_runtime_package} (= ${_sorvex_deb_version})")
endif()

if(WIN32)
  # One archive for Windows users: the DLL, both import libraries and the
  # module-definition file, the header, the licence and the README (and the
  # CMake package for mingw hosts); no tools.
  set(CPACK_COMPONENTS_ALL runtime development)
  set(CPACK_PACKAGE_FILE_NAME "sorvex-${PROJECT_VERSION}-win64")
endif()

# python3-sorvex: the Python package, a component of its own.
include("${CMAKE_CURRENT_LIST_DIR}/SorvexPython.cmake")

include(CPack)
