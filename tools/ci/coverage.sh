#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Coverage stage: builds the library and the whole test suite with GCC's
# coverage instrumentation in the folder $1 (default build-coverage;
# further arguments go to cmake), runs every test, and prints the line and
# branch coverage of the library proper (core/, keys/, session/, package/,
# api/; the test-only fault points excluded) with gcovr, file by file and in
# sum. The figures are for the reader, not a gate: the stage fails only when
# the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh

build=${1:-build-coverage}
if [ "$#" -gt 0 ]; then
  shift
fi
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev gcovr

# Atomic counter updates: the stress tests run many threads, and plain
# updates lose counts (gcov then reports negative ones).
flags="--coverage -fprofile-update=atomic"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVEX_BUILD_TESTS=ON -DSORVEX_BUILD_TOOLS=OFF \
  -DSORVEX_BUILD_EXAMPLES=OFF -DSORVEX_SANITIZE= "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage "$@" >/dev/null
cmake --build "$build"
find "$build" -name '*.gcda' -delete

start=$SECONDS
rc=0
# The allocation sweep reaches the out-of-memory branches that only a real
# allocation failure takes; repeating the call after every refusal adds no
# line, so it is repeated for every 16th here, as in the sanitizer stage.
export SORVEX_ALLOC_SWEEP_RETRY_EVERY=16
ctest --test-dir "$build" -j"$(nproc)" --timeout 900 --output-on-failure >"$build/ctest-output.txt" 2>&1 || rc=$?
echo "coverage: ctest exit $rc after $((SECONDS - start)) s"
sed -n '/tests passed/,$p' "$build/ctest-output.txt"
if [ "$rc" -ne 0 ]; then
  tail -n 80 "$build/ctest-output.txt"
fi

filters=(--filter 'core/' --filter 'keys/' --filter 'session/' --filter 'package/' --filter 'api/'
         --exclude 'core/fault\.cpp')
echo
echo "coverage of the library proper, by line:"
gcovr -r . "$build" "${filters[@]}"
echo "coverage of the library proper, by branch:"
gcovr -r . "$build" "${filters[@]}" --branches
echo "coverage of the library proper, in sum:"
gcovr -r . "$build" "${filters[@]}" --print-summary -o "$build/coverage-summary.txt"
exit "$rc"
