# SPDX-License-Identifier: Apache-2.0
# Finds the crypto library of mbed TLS 2.x (Debian: libmbedtls-dev; for the
# Windows build a cross-built static copy found through CMAKE_FIND_ROOT_PATH
# or MbedCrypto_ROOT) and defines the imported target MbedTLS::mbedcrypto.

find_path(MbedCrypto_INCLUDE_DIR NAMES mbedtls/ctr_drbg.h)
find_library(MbedCrypto_LIBRARY NAMES mbedcrypto libmbedcrypto)

if(MbedCrypto_INCLUDE_DIR AND EXISTS "${MbedCrypto_INCLUDE_DIR}/mbedtls/version.h")
  file(STRINGS "${MbedCrypto_INCLUDE_DIR}/mbedtls/version.h" _ver REGEX "^#define MBEDTLS_VERSION_STRING +\"")
  string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" MbedCrypto_VERSION "${_ver}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedCrypto
  REQUIRED_VARS MbedCrypto_LIBRARY MbedCrypto_INCLUDE_DIR
  VERSION_VAR MbedCrypto_VERSION)

if(MbedCrypto_FOUND AND NOT TARGET MbedTLS::mbedcrypto)
  if(MbedCrypto_VERSION VERSION_LESS 2.16 OR NOT MbedCrypto_VERSION VERSION_LESS 3.0)
    message(FATAL_ERROR "mbed TLS 2.x (2.16 or later) is required, found ${MbedCrypto_VERSION}")
  endif()
  add_library(MbedTLS::mbedcrypto UNKNOWN IMPORTED)
  set_target_properties(MbedTLS::mbedcrypto PROPERTIES
    IMPORTED_LOCATION "${MbedCrypto_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MbedCrypto_INCLUDE_DIR}")
  if(WIN32)
    # mbed TLS's own entropy source on Windows is CryptGenRandom (the
    # library's generator uses BCryptGenRandom instead).
    set_property(TARGET MbedTLS::mbedcrypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32 bcrypt)
  endif()
endif()
mark_as_advanced(MbedCrypto_INCLUDE_DIR MbedCrypto_LIBRARY)
