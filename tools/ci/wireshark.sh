#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Wireshark dissector's test: builds the demo host, writes its saved
# packages into UDP and TCP captures, and compares what tshark shows through
# tools/wireshark/sorvex.lua with the saved bytes (tools/wireshark/tests).
# pytest's exit code 5 (no tests collected) counts as a failure.
#   tools/ci/wireshark.sh [BUILD_FOLDER]      (default build-python, as tools/ci/python.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-python}
source tools/lib/deps.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" tshark python3 python3-pytest; then
  echo "wireshark: installing the packages failed" >&2
  exit 1
fi
# A build folder that is configured already (build/ of tools/run-tests.sh in
# CI) is reused as it is; only the targets needed here are built.
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=OFF \
    -DSORVEX_BUILD_EXAMPLES=ON -DSORVEX_BUILD_TOOLS=OFF >/dev/null; then
    echo "wireshark: configuring $build failed" >&2
    exit 1
  fi
fi
if ! cmake --build "$build" --target sorvex-demo; then
  echo "wireshark: building the demo failed" >&2
  exit 1
fi
tshark --version | head -n 1

python=/usr/bin/python3
[ -x "$python" ] || python=python3
rc=0
SORVEX_DEMO=$PWD/$build/examples/demo/sorvex-demo PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -p no:cacheprovider -ra tools/wireshark/tests || rc=$?
case "$rc" in
  0) ;;
  5) echo "wireshark: pytest collected no tests" >&2 ;;
  *) echo "wireshark: pytest failed with exit code $rc" >&2 ;;
esac
exit "$rc"
