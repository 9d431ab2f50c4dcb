#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ThreadSanitizer stage: builds the library and the whole test suite with
# ThreadSanitizer in the folder $1 (default build-tsan; further arguments go
# to cmake) and runs every test, the multi-thread stress tests at a larger
# scale than the normal suite (SORVEX_STRESS_SCALE, default 20 here, bounded
# by SORVEX_STRESS_SECONDS). Any report fails the stage, also one made by a
# peer process whose exit status a test does not look at: reports go to log
# files and are searched for in the whole test output as well.
#
# GCC's ThreadSanitizer: clang's runtime is linked into programs only and
# cannot back libsorvex.so (linked with --no-undefined), and its shared form
# does not start on this platform. Debian's libmbedcrypto is not
# instrumented, so races inside it are invisible here; the library never
# shares an mbed TLS context between threads except under its own lock.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh
source tools/lib/sanitizer_stage.sh

build=${1:-build-tsan}
if [ "$#" -gt 0 ]; then
  shift
fi
stage=tsan
SORVEX_RUNTIMES=(libtsan)
# The fault tests and the allocation sweep run one thread and bring no
# race to find; the sweep's allocator would stand in ThreadSanitizer's way.
sorvex_sanitized_build thread -DSORVEX_FAULT_TESTS=OFF "$@"
SORVEX_CTEST_ARGS=(-LE alloc-sweep)
sorvex_report_folder
# halt_on_error: the first report ends the process with exit code 66.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$logs/tsan"
export SORVEX_STRESS_SCALE=${SORVEX_STRESS_SCALE:-20}
export SORVEX_STRESS_SECONDS=${SORVEX_STRESS_SECONDS:-300}

sorvex_run_suite
# What the stress tests did, for the log.
grep -E '^[0-9]+: scale [0-9]+:' "$output" || true

sorvex_collect_findings '(WARNING|ERROR|FATAL): ThreadSanitizer' "$logs"/tsan.*
if [ "$findings" -ne 0 ]; then
  echo "tsan: ThreadSanitizer findings" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
# The stage is about the stress tests: they must have run and passed.
for name in Concurrency.HandshakesAndDataAgainstSharedKeysAndASmallCache Concurrency.TightLoopsOverSharedState; do
  if ! grep -qE "Test +#[0-9]+: $name [.]+ +Passed" "$output"; then
    echo "tsan: $name did not run and pass" >&2
    exit 1
  fi
done
echo "tsan: no findings"
