#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package's tests: builds the library and the demo host, then runs
# python/tests with Debian's python3 and pytest against the built library
# (SORVEX_LIBRARY) and demo (SORVEX_DEMO). pytest's exit code 5 (no tests
# collected) counts as a failure, like every other non-zero code.
#   tools/ci/python.sh [BUILD_FOLDER]      (default build-python)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-python}
source tools/lib/deps.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" python3 python3-pytest; then
  echo "python: installing the packages failed" >&2
  exit 1
fi
# A build folder that is configured already (build/ of tools/run-tests.sh in
# CI) is reused as it is; only the targets needed here are built.
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=OFF \
    -DSORVEX_BUILD_EXAMPLES=ON -DSORVEX_BUILD_TOOLS=OFF >/dev/null; then
    echo "python: configuring $build failed" >&2
    exit 1
  fi
fi
if ! cmake --build "$build" --target sorvex sorvex-demo; then
  echo "python: building failed" >&2
  exit 1
fi

# Debian's interpreter, where pytest is installed, even when another python3
# comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rc=0
SORVEX_LIBRARY=$PWD/$build/api/libsorvex.so.1 SORVEX_DEMO=$PWD/$build/examples/demo/sorvex-demo \
  PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -p no:cacheprovider -ra python/tests || rc=$?
case "$rc" in
  0) ;;
  5) echo "python: pytest collected no tests" >&2 ;;
  *) echo "python: pytest failed with exit code $rc" >&2 ;;
esac
exit "$rc"
