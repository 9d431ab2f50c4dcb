#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The second crypto backend: builds the library with mbed TLS
# (-DSORVEX_CRYPTO=mbedtls) in the given folder (default build-mbedtls),
# runs the whole suite against it, then crosses the two backends: packages
# written by the mbed TLS build open with the OpenSSL build in build/ (made
# by tools/run-tests.sh, built here when missing) and the other way round.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh
stage=backends
build=${1:-build-mbedtls}
openssl_build=build

if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev; then
  echo "$stage: installing the build packages failed" >&2
  exit 1
fi
fail() {
  echo "$stage: $*" >&2
  exit 1
}

cmake -S . -B "$build" -G Ninja -DSORVEX_CRYPTO=mbedtls -DSORVEX_BUILD_TESTS=ON \
  -DSORVEX_BUILD_TOOLS=OFF -DSORVEX_BUILD_EXAMPLES=OFF >/dev/null || fail "configuring $build"
grep -q '^SORVEX_CRYPTO:STRING=mbedtls$' "$build/CMakeCache.txt" || fail "$build is not an mbed TLS build"
cmake --build "$build" || fail "building $build"
rc=0
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600 || rc=$?
[ "$rc" -eq 0 ] || fail "the suite against the mbed TLS backend failed (ctest exit $rc)"

cmake -S . -B "$openssl_build" -G Ninja -DSORVEX_BUILD_TESTS=ON >/dev/null || fail "configuring $openssl_build"
grep -q '^SORVEX_CRYPTO:STRING=openssl$' "$openssl_build/CMakeCache.txt" || fail "$openssl_build is not an OpenSSL build"
cmake --build "$openssl_build" --target sorvex_interop_tool || fail "building the OpenSSL interop tool"

cross=$(mktemp -d)
trap 'rm -rf "$cross"' EXIT
mbed_tool=$build/tests/interop/sorvex_interop_tool
ossl_tool=$openssl_build/tests/interop/sorvex_interop_tool
"$mbed_tool" write "$cross/from-mbedtls" || fail "the mbed TLS build could not write its packages"
"$ossl_tool" read "$cross/from-mbedtls" || fail "the OpenSSL build does not open the mbed TLS build's packages"
"$ossl_tool" write "$cross/from-openssl" || fail "the OpenSSL build could not write its packages"
"$mbed_tool" read "$cross/from-openssl" || fail "the mbed TLS build does not open the OpenSSL build's packages"
echo "$stage: the suite passes on mbed TLS; packages cross between the backends both ways"
