# SPDX-License-Identifier: Apache-2.0
# The crypto layer's sources per backend, and the dependency each needs.
# SORVEX_CRYPTO picks the backend the library is built with; the test
# programs that compare the backends build the other one too.
set(SORVEX_CRYPTO_DIR "${CMAKE_CURRENT_LIST_DIR}")
# Written once above the backends: every build of the layer has them.
set(SORVEX_CRYPTO_COMPOSITIONS
  "${SORVEX_CRYPTO_DIR}/aead.cpp"
  "${SORVEX_CRYPTO_DIR}/hmac.cpp"
  "${SORVEX_CRYPTO_DIR}/scalar.cpp"
  "${SORVEX_CRYPTO_DIR}/stream.cpp")
set(SORVEX_CRYPTO_SOURCES_openssl
  "${SORVEX_CRYPTO_DIR}/openssl/drbg.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/keys.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/lift.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/ossl_support.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/symmetric.cpp")
set(SORVEX_CRYPTO_SOURCES_mbedtls
  "${SORVEX_CRYPTO_DIR}/mbedtls/drbg.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/keys.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/lift.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/mbed_failure.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/symmetric.cpp")
set(SORVEX_CRYPTO_DEPENDENCY_openssl OpenSSL::Crypto)
set(SORVEX_CRYPTO_DEPENDENCY_mbedtls MbedTLS::mbedcrypto)
# OpenSSL before 3.5 re-creates a digest's provider context on every copy
# (two allocations per HMAC tag); there SHA-256 comes from nettle, whose
# state is a plain value (crypto/openssl/backend_state.h decides by the
# same version).
if(TARGET OpenSSL::Crypto AND OPENSSL_VERSION VERSION_LESS 3.5)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(NETTLE IMPORTED_TARGET nettle>=3.4)
  endif()
  if(TARGET PkgConfig::NETTLE)
    list(APPEND SORVEX_CRYPTO_DEPENDENCY_openssl PkgConfig::NETTLE)
  elseif(SORVEX_CRYPTO STREQUAL "openssl")
    message(FATAL_ERROR "OpenSSL ${OPENSSL_VERSION} needs nettle for SHA-256 (Debian: nettle-dev)")
  else()
    set(SORVEX_CRYPTO_NO_OPENSSL_SIDE TRUE)
  endif()
endif()

# An object library with one backend's layer in namespace sorvex_impl::<ns>, for
# the programs that hold both backends side by side.
function(sorvex_crypto_layer target backend ns)
  add_library(${target} OBJECT ${SORVEX_CRYPTO_COMPOSITIONS} ${SORVEX_CRYPTO_SOURCES_${backend}})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}"
    PRIVATE "${SORVEX_CRYPTO_DIR}/${backend}")
  target_compile_definitions(${target} PUBLIC SORVEX_BUILDING_LIBRARY PRIVATE SORVEX_CRYPTO_NS=${ns})
  target_link_libraries(${target} PUBLIC ${SORVEX_CRYPTO_DEPENDENCY_${backend}} Threads::Threads)
  sorvex_strict_warnings(${target})
endfunction()

# sorvex_backend_compare: both backends side by side (namespaces
# crypto_openssl and crypto_mbedtls) behind the table of
# tests/crypto/backend_table.h, for the test and the fuzz target that
# compare them. Defined once, and only where both libraries are found.
function(sorvex_add_backend_compare)
  if(TARGET sorvex_backend_compare OR NOT TARGET OpenSSL::Crypto OR NOT TARGET MbedTLS::mbedcrypto
     OR SORVEX_CRYPTO_NO_OPENSSL_SIDE)
    return()
  endif()
  sorvex_crypto_layer(sorvex_crypto_openssl_side openssl crypto_openssl)
  sorvex_crypto_layer(sorvex_crypto_mbedtls_side mbedtls crypto_mbedtls)
  set(_dir "${PROJECT_SOURCE_DIR}/tests/crypto")
  add_library(sorvex_backend_compare STATIC
    "${_dir}/backend_compare.cpp" "${_dir}/openssl_adapter.cpp" "${_dir}/mbedtls_adapter.cpp")
  set_source_files_properties("${_dir}/openssl_adapter.cpp" TARGET_DIRECTORY sorvex_backend_compare
    PROPERTIES COMPILE_DEFINITIONS SORVEX_CRYPTO_NS=crypto_openssl)
  set_source_files_properties("${_dir}/mbedtls_adapter.cpp" TARGET_DIRECTORY sorvex_backend_compare
    PROPERTIES COMPILE_DEFINITIONS SORVEX_CRYPTO_NS=crypto_mbedtls)
  target_include_directories(sorvex_backend_compare PUBLIC "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(sorvex_backend_compare PUBLIC
    sorvex_crypto_openssl_side sorvex_crypto_mbedtls_side sorvex_keys)
  sorvex_strict_warnings(sorvex_backend_compare)
endfunction()
