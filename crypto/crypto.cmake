# SPDX-License-Identifier: Apache-2.0
# The crypto layer's sources per backend, and the dependency each needs.
# SORVEX_CRYPTO picks the backend the library is built with; the test
# programs that compare the backends build the other one too.
set(SORVEX_CRYPTO_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(SORVEX_CRYPTO_SOURCES_openssl
  "${SORVEX_CRYPTO_DIR}/openssl/drbg.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/hardened.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/keys.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/ossl_support.cpp"
  "${SORVEX_CRYPTO_DIR}/openssl/symmetric.cpp")
set(SORVEX_CRYPTO_SOURCES_mbedtls
  "${SORVEX_CRYPTO_DIR}/mbedtls/drbg.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/hardened.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/keys.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/mbed_failure.cpp"
  "${SORVEX_CRYPTO_DIR}/mbedtls/symmetric.cpp")
set(SORVEX_CRYPTO_DEPENDENCY_openssl OpenSSL::Crypto)
set(SORVEX_CRYPTO_DEPENDENCY_mbedtls MbedTLS::mbedcrypto)

# An object library with one backend's layer in namespace sorvex::<ns>, for
# the programs that hold both backends side by side.
function(sorvex_crypto_layer target backend ns)
  add_library(${target} OBJECT ${SORVEX_CRYPTO_SOURCES_${backend}})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${target} PUBLIC SORVEX_BUILDING_LIBRARY PRIVATE SORVEX_CRYPTO_NS=${ns})
  target_link_libraries(${target} PUBLIC ${SORVEX_CRYPTO_DEPENDENCY_${backend}} Threads::Threads)
  sorvex_strict_warnings(${target})
endfunction()
