# SPDX-License-Identifier: Apache-2.0
# What the sanitizer stages share. Source it after deps.sh; the stage sets
# its options, then calls these in order. Each reports under the stage's
# name ($stage).

# Configures and builds the suite in $build with -DSORVEX_SANITIZE=$1 (more
# cmake arguments after it), then refuses a library that does not carry the
# named runtimes: a folder configured earlier without them must not pass.
sorvex_sanitized_build() {
  local sanitize=$1
  shift
  local runtimes=("${SORVEX_RUNTIMES[@]}")
  sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" googletest libgtest-dev || return 1
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=ON \
    -DSORVEX_SANITIZE="$sanitize" "$@" >/dev/null || return 1
  cmake --build "$build" || return 1
  local library
  library=$(find "$build" -name 'libsorvex.so*' -type f -print -quit)
  if [ -z "$library" ]; then
    echo "$stage: no libsorvex.so in $build" >&2
    return 1
  fi
  local linked runtime
  linked=$(ldd "$library")
  for runtime in "${runtimes[@]}"; do
    if ! grep -q "$runtime" <<<"$linked"; then
      echo "$stage: $library is not linked with $runtime" >&2
      return 1
    fi
  done
}

# An empty folder for the reports; sets $logs and $output.
sorvex_report_folder() {
  case "$build" in
    /*) logs="$build/sanitizer-logs" ;;
    *) logs="$PWD/$build/sanitizer-logs" ;;
  esac
  rm -rf "$logs"
  mkdir -p "$logs"
  output="$logs/ctest-output.txt"
}

# Runs the whole suite verbosely into $output, shows the summary and the
# output of each failed test; sets $rc to ctest's exit code. A stage may
# set SORVEX_CTEST_ARGS (an array) to pass more arguments to ctest.
sorvex_run_suite() {
  local start=$SECONDS
  rc=0
  ctest --test-dir "$build" -j"$(nproc)" -V --timeout 900 ${SORVEX_CTEST_ARGS[@]+"${SORVEX_CTEST_ARGS[@]}"} \
    >"$output" 2>&1 || rc=$?
  echo "$stage: ctest exit $rc after $((SECONDS - start)) s (whole output in $output)"
  if grep -q 'tests passed' "$output"; then
    sed -n '/tests passed/,$p' "$output"
  else
    tail -n 50 "$output"
  fi
  local failed id
  failed=$(sed -n '/The following tests FAILED:/,$p' "$output" | sed -nE 's/^[[:space:]]+([0-9]+) - .*/\1/p')
  for id in $failed; do
    echo "---- output of failed test $id"
    grep -E "^$id: " "$output"
  done
}

# Counts the reports: every log file matching the globs given, and every
# test whose output matches $1 (shown whole). Sets $findings.
sorvex_collect_findings() {
  local pattern=$1
  shift
  findings=0
  local log
  for log in "$@"; do
    [ -f "$log" ] || continue
    findings=$((findings + 1))
    echo "---- $log"
    cat "$log"
  done
  if grep -qE "$pattern" "$output"; then
    findings=$((findings + 1))
    # ctest -V prefixes each line with its test's number.
    local ids id
    ids=$(grep -E "$pattern" "$output" | sed -nE 's/^([0-9]+): .*/\1/p' | sort -un)
    for id in $ids; do
      echo "---- output of test $id"
      grep -E "^$id: " "$output"
    done
    if [ -z "$ids" ]; then
      grep -E "$pattern" "$output"
    fi
  fi
}
