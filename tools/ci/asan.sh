#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sanitizer stage: builds the library and the whole test suite with
# AddressSanitizer and UndefinedBehaviorSanitizer in the folder $1 (default
# build-asan; further arguments go to cmake) and runs every test. Any
# finding - an access out of bounds, a use after free, a leak, undefined
# behaviour - fails the stage, also one made by a peer process whose exit
# status a test does not look at: the reports are collected from log files
# and from the whole test output, and any report is a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh
source tools/lib/sanitizer_stage.sh

build=${1:-build-asan}
if [ "$#" -gt 0 ]; then
  shift
fi
stage=asan
SORVEX_RUNTIMES=(libasan libubsan)
# With the static library, so that its C++ host runs under the sanitizers too.
sorvex_sanitized_build address,undefined -DSORVEX_BUILD_STATIC=ON "$@"
sorvex_report_folder
# halt_on_error: the first finding ends the process with a nonzero exit
# (the build passes -fno-sanitize-recover=all as well). AddressSanitizer
# and LeakSanitizer reports go to files; UBSan beside ASan always writes to
# stderr, which reaches the test output, peers started by a test included.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$logs/asan"
export LSAN_OPTIONS="log_path=$logs/lsan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
# The allocation sweep fails every allocation here too; the call right after
# a refusal, checked for every one in the suite, is repeated for every 16th.
export SORVEX_ALLOC_SWEEP_RETRY_EVERY=16

sorvex_run_suite
sorvex_collect_findings 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "$logs"/asan.* "$logs"/lsan.*
if [ "$findings" -ne 0 ]; then
  echo "asan: sanitizer findings" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
echo "asan: no findings"
