#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the library and its tests in build/, and
# runs the whole test suite. Fast when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/deps.sh
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev openssl

# The tools and examples are named too: tools/run-demo.sh configures build/
# without the tools, and a cached OFF would drop sorvex-inspect's tests.
# The static library too: a C++ host runs against it, and its names are
# checked against the public C++ namespace.
cmake -S . -B build -G Ninja -DSORVEX_BUILD_TESTS=ON -DSORVEX_BUILD_TOOLS=ON -DSORVEX_BUILD_EXAMPLES=ON \
  -DSORVEX_BUILD_STATIC=ON >/dev/null
cmake --build build
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 600
