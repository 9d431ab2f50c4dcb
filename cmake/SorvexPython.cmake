# SPDX-License-Identifier: Apache-2.0
# The Python package (python/sorvex) in the install:
#
#   <prefix>/${SORVEX_PYTHON_DIR}/sorvex/*.py      component python
#
# SORVEX_PYTHON_DIR is lib/python3/dist-packages by default: with the prefix
# /usr, the folder where Debian's python3 finds packages of every Python 3
# version. Under another prefix, put it on PYTHONPATH. debian/ makes the
# package python3-sorvex of it (dh_python3 byte-compiles it at installation).

include_guard(GLOBAL)

option(SORVEX_INSTALL_PYTHON "Install the Python package" ${UNIX})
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
