# SPDX-License-Identifier: Apache-2.0
# The Python package (python/sorvex) in the install and as its own Debian
# package. Included by SorvexPackaging.cmake before CPack.
#
#   <prefix>/${SORVEX_PYTHON_DIR}/sorvex/*.py      component python
#
# SORVEX_PYTHON_DIR is lib/python3/dist-packages by default: with the prefix
# /usr, the folder where Debian's python3 finds packages of every Python 3
# version. Under another prefix, put it on PYTHONPATH. cpack makes the
# package python3-sorvex (architecture all) of it.

include_guard(GLOBAL)

option(SORVEX_INSTALL_PYTHON "Install the Python package and make python3-sorvex" ${UNIX})
if(NOT SORVEX_INSTALL_PYTHON)
  return()
endif()
set(SORVEX_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
  "Folder (relative to the prefix, or absolute) that receives the Python package sorvex")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/sorvex"
  DESTINATION "${SORVEX_PYTHON_DIR}"
  COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE)

set(_sorvex_python_debian "${PROJECT_SOURCE_DIR}/packaging/debian/python3-sorvex")
set(_sorvex_python_summary "Python 3 interface to the Sorvex key agreement library")
set(_sorvex_python_description "Sorvex lets a client and a server agree on keys by elliptic-curve
Diffie-Hellman on P-256 and protect the packages they exchange.

This package holds the Python 3 module sorvex, which drives the shared
library through ctypes: the process-wide library state, Sessions as
context managers, bytes in and out, and sorvex.Error for every refusal.")
# ctypes loads libsorvex.so.1 by its soname: the very version built here.
set(_sorvex_python_depends
  "python3:any, libsorvex${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
# Byte-compiled at installation and cleaned at removal, as Debian's own
# Python packages are, so that no stray __pycache__ stays behind.
set(_sorvex_python_scripts "${_sorvex_python_debian}/postinst" "${_sorvex_python_debian}/prerm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)

# Copyright, changelog and lintian overrides come from the packaging, as
# for every package of the project.
sorvex_deb_package(python
  NAME python3-sorvex
  SECTION python
  ARCHITECTURE all
  SUMMARY "${_sorvex_python_summary}"
  DESCRIPTION "${_sorvex_python_description}"
  DEPENDS "${_sorvex_python_depends}"
  CONTROL_EXTRA ${_sorvex_python_scripts})
