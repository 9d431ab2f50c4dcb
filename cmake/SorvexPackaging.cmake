# SPDX-License-Identifier: Apache-2.0
# The Windows archive (sorvex-<version>-win64.zip: cpack -G ZIP in the build
# folder): the DLL, both import libraries and the module-definition file,
# the header, the licence and the README (and the CMake package for mingw
# hosts). The Debian packages are built the way Debian builds packages, from
# debian/ (dpkg-buildpackage), not here.

include_guard(GLOBAL)
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME "sorvex")
set(CPACK_PACKAGE_VENDOR "Sorvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR "ZIP")
# One archive of the components listed below, its files at its top.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
# No source packages: the tree is a git clone, and a tarball of it would
# sweep up the build folders.
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_PACKAGE_FILE_NAME "sorvex-${PROJECT_VERSION}-win64")

include(CPack)
