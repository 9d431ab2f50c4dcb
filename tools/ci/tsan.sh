#!/usr/bin/env bash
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

build=${1:-build-tsan}
if [ "$#" -gt 0 ]; then
  shift
fi
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=ON \
  -DSORVEX_SANITIZE=thread "$@" >/dev/null
cmake --build "$build"

# A folder configured earlier without ThreadSanitizer must not pass for
# this stage: the library itself has to carry the runtime.
library=$(find "$build" -name 'libsorvex.so*' -type f -print -quit)
if [ -z "$library" ]; then
  echo "tsan: no libsorvex.so in $build" >&2
  exit 1
fi
if ! ldd "$library" | grep -q libtsan; then
  echo "tsan: $library is not linked with libtsan" >&2
  exit 1
fi

case "$build" in
  /*) logs="$build/sanitizer-logs" ;;
  *) logs="$PWD/$build/sanitizer-logs" ;;
esac
rm -rf "$logs"
mkdir -p "$logs"
output="$logs/ctest-output.txt"
# halt_on_error: the first report ends the process with exit code 66.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$logs/tsan"
export SORVEX_STRESS_SCALE=${SORVEX_STRESS_SCALE:-20}
export SORVEX_STRESS_SECONDS=${SORVEX_STRESS_SECONDS:-300}

start=$SECONDS
rc=0
ctest --test-dir "$build" -j"$(nproc)" -V --timeout 900 >"$output" 2>&1 || rc=$?
echo "tsan: ctest exit $rc after $((SECONDS - start)) s (whole output in $output)"
if grep -q 'tests passed' "$output"; then
  sed -n '/tests passed/,$p' "$output"
else
  tail -n 50 "$output"
fi
# What the stress tests did, for the log.
grep -E '^[0-9]+: scale [0-9]+:' "$output" || true

failed=$(sed -n '/The following tests FAILED:/,$p' "$output" | sed -nE 's/^[[:space:]]+([0-9]+) - .*/\1/p')
for id in $failed; do
  echo "---- output of failed test $id"
  grep -E "^$id: " "$output"
done

findings=0
for log in "$logs"/tsan.*; do
  [ -f "$log" ] || continue
  findings=$((findings + 1))
  echo "---- $log"
  cat "$log"
done
pattern='(WARNING|ERROR|FATAL): ThreadSanitizer'
if grep -qE "$pattern" "$output"; then
  findings=$((findings + 1))
  ids=$(grep -E "$pattern" "$output" | sed -nE 's/^([0-9]+): .*/\1/p' | sort -un)
  for id in $ids; do
    echo "---- output of test $id"
    grep -E "^$id: " "$output"
  done
  if [ -z "$ids" ]; then
    grep -E "$pattern" "$output"
  fi
fi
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
