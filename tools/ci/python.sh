#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package's tests: builds the library and the demo host, then runs
# python/tests with Debian's python3 and pytest against the built library
# (SORVEX_LIBRARY) and demo (SORVEX_DEMO). pytest's exit code 5 (no tests
# collected) counts as a failure, like every other non-zero code.
#   tools/ci/python.sh [BUILD_FOLDER]      (default build-python)
set -uo pipefail
cd "$(dirname "$0")/../.."
stage=python
build=${1:-build-python}
source tools/lib/deps.sh
source tools/lib/pytest_stage.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" python3 python3-pytest; then
  echo "python: installing the packages failed" >&2
  exit 1
fi
sorvex_build_targets sorvex sorvex-demo || exit 1
sorvex_run_pytest python/tests SORVEX_LIBRARY="$PWD/$build/api/libsorvex.so.1" \
  SORVEX_DEMO="$PWD/$build/examples/demo/sorvex-demo"
