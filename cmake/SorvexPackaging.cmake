# Debian packages of the install components (included by SorvexInstall.cmake):
#   libsorvex1     runtime: the shared library, depends on libmbedcrypto7
#   libsorvex-dev  development: header, libsorvex.so link, libsorvex.a when
#                  built, sorvex.pc, the CMake package, the README
#   sorvex-tools   sorvex-inspect
#   python3-sorvex the Python package (SorvexPython.cmake)
# Build them from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (which
# also gives the multiarch library directory):  cpack -G DEB  in the build
# folder. On other platforms cpack makes a ZIP archive of the same files.

include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME "sorvex")
set(CPACK_PACKAGE_VENDOR "Sorvex")
set(CPACK_PACKAGE_CONTACT "Sorvex developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Debian takes this as the short description of all three packages; each
# component's text below becomes the long one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# The files carry the configured prefix (sorvex.pc is written at install
# time for it); the package must put them there.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET sorvex-inspect)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Sorvex shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Sorvex development files")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "Sorvex tools")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR "DEB")
endif()
# No source packages: the tree is a git clone, and a tarball of it would
# sweep up the build folders.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the ELF files (dpkg-shlibdeps), so the runtime package asks
# for the libmbedcrypto7, libstdc++6 and libc6 that it was linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger in libsorvex1, so that packages
# built against it get their dependency from dpkg-shlibdeps in turn.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(_sorvex_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libsorvex${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange
(ChaCha20 bodies, HMAC-SHA-256 tags). The host carries the bytes.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libsorvex-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Exactly the matching library: the link libsorvex.so points at its file.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsorvex${PROJECT_VERSION_MAJOR} (= ${_sorvex_deb_version})")
if(SORVEX_BUILD_STATIC)
  # libsorvex.a is useless without mbed TLS's static and link files.
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libmbedtls-dev (>= 2.16), libmbedtls-dev (<< 3)")
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange.

This package holds the header, the link to the shared library, the
static library when it was built, sorvex.pc for pkg-config, the CMake
package for find_package(Sorvex) and the README.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "sorvex-tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# dpkg-shlibdeps cannot see libsorvex1 (it is being built right now), so
# that dependency is named here; the rest comes from the ELF file.
# It still has to find the library to read sorvex-inspect's other needs:
# the build tree's copy serves.
get_target_property(_sorvex_binary_dir sorvex BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_sorvex_binary_dir}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libsorvex${PROJECT_VERSION_MAJOR} (= ${_sorvex_deb_version})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange.

This package holds sorvex-inspect, which decodes a package, checks its
tag with given keys and shows its body, for debugging a deployment.")

# python3-sorvex: the Python package, a component of its own.
include("${CMAKE_CURRENT_LIST_DIR}/SorvexPython.cmake")

include(CPack)
