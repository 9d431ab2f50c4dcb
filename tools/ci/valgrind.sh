#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Memory-check stage: builds the library and the whole test suite without
# sanitizers in the folder $1 (default build-valgrind; a folder already
# configured without sanitizers, such as the suite's build/, is built and
# used as it is) and runs every test
# program under Valgrind's memcheck, the processes it starts included. An
# invalid read or write, a use of an uninitialised value, a bad free or a
# definitely or indirectly lost block fails the stage. Tests that are shell
# or cmake scripts run without Valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh

build=${1:-build-valgrind}
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev valgrind

# Debug information for the reports; no sanitizer, Valgrind brings its own.
# The allocation sweep (a few hundred thousand derivations under memcheck
# would take hours, and its allocator would stand in Valgrind's way) runs in
# the suite and the sanitizer stage only. A folder of its own leaves the
# fault tests out as well; in CI the stage takes the suite's build/, which
# saves building everything a second time, and checks the fault tests' error
# paths too.
if [ -f "$build/CMakeCache.txt" ]; then
  if ! grep -q '^SORVEX_SANITIZE:STRING=$' "$build/CMakeCache.txt" ||
     ! grep -q '^SORVEX_BUILD_TESTS:BOOL=ON$' "$build/CMakeCache.txt"; then
    echo "valgrind: $build is configured with sanitizers or without the tests; give another folder" >&2
    exit 2
  fi
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=ON -DSORVEX_SANITIZE= \
    -DSORVEX_FAULT_TESTS=OFF >/dev/null
fi
cmake --build "$build"

case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac

# ctest's memory checker: a wrapper that runs a test under Valgrind when
# the test is a program built here, and anything else (a shell or cmake
# script) as it is, since Valgrind would check the interpreter instead.
# Valgrind follows a test program into the processes it starts (the peer
# of a two-process test), system programs excepted; each process logs to
# a file of its own, joined into the one log ctest reads.
wrapper="$build/valgrind-wrapper.sh"
cat >"$wrapper" <<'WRAPPER'
#!/usr/bin/env bash
options=()
log=
while [ "$#" -gt 0 ] && [[ $1 == -* ]]; do
  case $1 in
    --log-file=*) log=${1#--log-file=} ;;
    *) options+=("$1") ;;
  esac
  shift
done
program=$(realpath -e "$1" 2>/dev/null || true)
# A program that replaces the global allocator to watch its blocks (the
# C++ KeyPair wipe) runs as it is too: memcheck would stand its own
# allocator in for half of the replacement and report every block.
if [ -z "$log" ] || [[ $program != "$SORVEX_VALGRIND_BUILD"/* ]] || [[ $program == *_key_wipe_tests ]] ||
   [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" != 177ELF ]; then
  if [ -n "$log" ]; then
    : >"$log"
  fi
  exec "$@"
fi
rc=0
valgrind "${options[@]}" "--log-file=$log.%p" "$@" || rc=$?
cat "$log".* >"$log" 2>/dev/null || true
rm -f "$log".*
exit "$rc"
WRAPPER
chmod +x "$wrapper"
export SORVEX_VALGRIND_BUILD="$build"

# Fair scheduling: Valgrind runs one thread at a time, and its default lock
# lets a thread in a tight loop keep it for minutes while the others wait,
# so a stress test took 5 to over 15 minutes instead of half a minute.
options=(
  --fair-sched=yes
  --error-exitcode=99
  --leak-check=full
  --errors-for-leak-kinds=definite,indirect
  --show-leak-kinds=definite,indirect
  --trace-children=yes
  "--trace-children-skip=/bin/*,/usr/bin/*,/usr/sbin/*,/sbin/*"
  --num-callers=40
  # Inlined frames left out of the reports: reading them costs a fifth of
  # each test process's start-up, and there are hundreds of processes. A
  # report is rerun by hand with the frames (see docs/assurance.md).
  --read-inline-info=no
)
rm -f "$build"/Testing/Temporary/MemoryChecker.*
mkdir -p "$build/Testing/Temporary"
start=$SECONDS
rc=0

# Programs whose cases share no library state (label one-process, listed by
# the build) run once, whole, beside ctest: Valgrind's start-up costs about
# 1.5 s a process, which for their cases one by one was several times the
# checking itself.
whole_pids=()
whole_names=()
if [ -f "$build/one-process-tests.txt" ]; then
  while IFS= read -r program; do
    [ -n "$program" ] || continue
    if [ ! -x "$program" ]; then
      echo "memcheck: $program is listed but not built; skipped" >&2
      continue
    fi
    name=$(basename "$program")
    valgrind "${options[@]}" "--log-file=$build/Testing/Temporary/MemoryChecker.whole-$name.%p.log" \
      "$program" >"$build/Testing/Temporary/whole-$name.out" 2>&1 &
    whole_pids+=("$!")
    whole_names+=("$name")
  done <"$build/one-process-tests.txt"
fi

ctest --test-dir "$build" -T memcheck \
  --overwrite MemoryCheckType=Valgrind \
  --overwrite "MemoryCheckCommand=$wrapper" \
  --overwrite "MemoryCheckCommandOptions=${options[*]}" \
  -LE 'alloc-sweep|one-process' -j"$(nproc)" --output-on-failure --timeout 900 || rc=$?
echo "memcheck: ctest exit $rc after $((SECONDS - start)) s"

for i in "${!whole_pids[@]}"; do
  name=${whole_names[$i]}
  if wait "${whole_pids[$i]}"; then
    echo "memcheck: $name, every case in one process: passed"
  else
    echo "memcheck: $name, every case in one process: failed" >&2
    tail -n 40 "$build/Testing/Temporary/whole-$name.out" >&2
    rc=1
  fi
done
echo "memcheck: all done after $((SECONDS - start)) s"

# A child whose errors its parent test did not look at still counts: every
# log with an error summary other than 0 fails the stage.
reports=0
for log in "$build"/Testing/Temporary/MemoryChecker.*.log; do
  [ -f "$log" ] || continue
  if grep -qE 'ERROR SUMMARY: [1-9]' "$log"; then
    reports=$((reports + 1))
    echo "---- $log"
    cat "$log"
  fi
done
if [ "$reports" -ne 0 ]; then
  echo "memcheck: $reports test logs report errors" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
echo "memcheck: no errors"
