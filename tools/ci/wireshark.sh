#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Wireshark dissector's test: builds the demo host, writes its saved
# packages into UDP and TCP captures, and compares what tshark shows through
# tools/wireshark/sorvex.lua with the saved bytes (tools/wireshark/tests);
# with the demo's key log, every decrypted body with the payload sent and
# every tag check with the package as sent or changed; the dissector's own
# crypto (sorvex_crypto.lua) against published vectors and, for every length
# around the block sizes, against python3-cryptography's AEAD.
# pytest's exit code 5 (no tests collected) counts as a failure.
#   tools/ci/wireshark.sh [BUILD_FOLDER]      (default build-python, as tools/ci/python.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
stage=wireshark
build=${1:-build-python}
source tools/lib/deps.sh
source tools/lib/pytest_stage.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" tshark python3 python3-pytest python3-cryptography; then
  echo "wireshark: installing the packages failed" >&2
  exit 1
fi
sorvex_build_targets sorvex-demo || exit 1
tshark --version | head -n 1
sorvex_run_pytest tools/wireshark/tests SORVEX_DEMO="$PWD/$build/examples/demo/sorvex-demo"
