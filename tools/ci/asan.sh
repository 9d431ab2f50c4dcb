#!/usr/bin/env bash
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

build=${1:-build-asan}
if [ "$#" -gt 0 ]; then
  shift
fi
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=ON \
  -DSORVEX_SANITIZE=address,undefined "$@" >/dev/null
cmake --build "$build"

# A build folder configured earlier without sanitizers must not pass for
# this stage: the library itself has to carry both runtimes.
library=$(find "$build" -name 'libsorvex.so*' -type f -print -quit)
if [ -z "$library" ]; then
  echo "asan: no libsorvex.so in $build" >&2
  exit 1
fi
linked=$(ldd "$library")
for runtime in libasan libubsan; do
  if ! grep -q "$runtime" <<<"$linked"; then
    echo "asan: $library is not linked with $runtime" >&2
    exit 1
  fi
done

case "$build" in
  /*) logs="$build/sanitizer-logs" ;;
  *) logs="$PWD/$build/sanitizer-logs" ;;
esac
rm -rf "$logs"
mkdir -p "$logs"
output="$logs/ctest-output.txt"
# halt_on_error: the first finding ends the process with a nonzero exit
# (the build passes -fno-sanitize-recover=all as well). AddressSanitizer
# and LeakSanitizer reports go to files; UBSan beside ASan always writes to
# stderr, which reaches the test output, peers started by a test included.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$logs/asan"
export LSAN_OPTIONS="log_path=$logs/lsan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"

start=$SECONDS
rc=0
ctest --test-dir "$build" -j"$(nproc)" -V --timeout 900 >"$output" 2>&1 || rc=$?
echo "asan: ctest exit $rc after $((SECONDS - start)) s (whole output in $output)"
if grep -q 'tests passed' "$output"; then
  sed -n '/tests passed/,$p' "$output"
else
  tail -n 50 "$output"
fi

# The output of each failed test, as --output-on-failure would show it.
failed=$(sed -n '/The following tests FAILED:/,$p' "$output" | sed -nE 's/^[[:space:]]+([0-9]+) - .*/\1/p')
for id in $failed; do
  echo "---- output of failed test $id"
  grep -E "^$id: " "$output"
done

findings=0
for log in "$logs"/asan.* "$logs"/lsan.*; do
  [ -f "$log" ] || continue
  findings=$((findings + 1))
  echo "---- $log"
  cat "$log"
done
pattern='runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer'
if grep -qE "$pattern" "$output"; then
  findings=$((findings + 1))
  # ctest -V prefixes each line with its test's number: show those tests whole.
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
  echo "asan: sanitizer findings" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
echo "asan: no findings"
