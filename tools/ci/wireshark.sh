#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Wireshark dissector's test: builds the demo host, writes its saved
# packages into UDP and TCP captures, and compares what tshark shows through
# tools/wireshark/sorvex.lua with the saved bytes (tools/wireshark/tests).
# pytest's exit code 5 (no tests collected) counts as a failure.
#   tools/ci/wireshark.sh [BUILD_FOLDER]      (default build-python, as tools/ci/python.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
stage=wireshark
build=${1:-build-python}
source tools/lib/deps.sh
source tools/lib/pytest_stage.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" tshark python3 python3-pytest; then
  echo "wireshark: installing the packages failed" >&2
  exit 1
fi
sorvex_build_targets sorvex-demo || exit 1
tshark --version | head -n 1
sorvex_run_pytest tools/wireshark/tests SORVEX_DEMO="$PWD/$build/examples/demo/sorvex-demo"
