#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzing stage: builds every fuzz target with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in the folder $1 (default
# build-fuzz), writes the seed corpus, and runs each target for
# FUZZ_SECONDS seconds (default 60), FUZZ_JOBS targets at a time (default:
# the number of cores). Any finding - a crash, a sanitizer report, a leak, a
# broken check, a timeout, running out of memory - fails the stage; the
# input is kept in <build>/artifacts/<target>/ and printed in hex. For each
# target the stage prints how many inputs it ran and how many coverage
# points (cov) and features (ft) it reached.
#
# The corpus each target grows is kept in <build>/corpus/<target>/ and used
# again by the next run in the same folder. To keep a finding as a
# regression input, copy it to fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/deps.sh

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac

# llvm-14 for llvm-symbolizer: findings then come with readable stacks.
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev llvm-14

stage_start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVEX_BUILD_FUZZ=ON -DSORVEX_BUILD_TESTS=OFF -DSORVEX_BUILD_EXAMPLES=OFF -DSORVEX_BUILD_TOOLS=OFF \
  -DSORVEX_BUILD_BENCH=OFF -DSORVEX_SANITIZE=address,undefined >/dev/null
cmake --build "$build"

# The targets are the fuzz_<name> programs the build produced.
targets=()
for program in "$build"/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  targets+=("$(basename "$program" | sed 's/^fuzz_//')")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/fuzz" >&2
  exit 1
fi

rm -rf "$build/seeds" "$build/artifacts" "$build/logs"
mkdir -p "$build/logs"
if ! "$build/fuzz/sorvex_make_corpus" "$build/seeds" >"$build/logs/make_corpus.log" 2>&1; then
  cat "$build/logs/make_corpus.log"
  echo "fuzz: writing the seed corpus failed" >&2
  exit 1
fi

for symbolizer in llvm-symbolizer llvm-symbolizer-14; do
  if command -v "$symbolizer" >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v "$symbolizer")}
    break
  fi
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# One target: libFuzzer writes a finding to its artifact prefix and exits
# with a nonzero status; the status goes to a file of its own, as the
# targets run in the background.
run_target() {
  local target=$1
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  local rc=0
  "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -dict=fuzz/sorvex.dict -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "$build/seeds/$target" "fuzz/regressions/$target" \
    >"$build/logs/$target.log" 2>&1 </dev/null || rc=$?
  echo "$rc" >"$build/logs/$target.rc"
}

echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
printf '%-28s %-8s %12s %8s %6s %6s %8s\n' target result executions exec/s cov ft corpus
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  rc=$(cat "$build/logs/$target.rc" 2>/dev/null || echo missing)
  executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -n 1)
  status=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
  corpus=$(sed -nE 's/.* corp: ([0-9]+)\/.*/\1/p' <<<"$status")
  result=ok
  if [ "$rc" != 0 ]; then
    result=FINDING
    failed+=("$target")
  fi
  printf '%-28s %-8s %12s %8s %6s %6s %8s\n' "$target" "$result" "${executions:-?}" "${speed:-?}" \
    "${cov:-?}" "${ft:-?}" "${corpus:-?}"
done

for target in "${failed[@]}"; do
  echo
  echo "==== $target: libFuzzer exit $(cat "$build/logs/$target.rc" 2>/dev/null || echo missing)"
  tail -n 80 "$build/logs/$target.log"
  for artifact in "$build/artifacts/$target"/*; do
    [ -f "$artifact" ] || continue
    echo "---- $artifact ($(wc -c <"$artifact") bytes)"
    od -An -tx1 -v "$artifact"
  done
  echo "(keep it: cp <artifact> fuzz/regressions/$target/; replay: $build/fuzz/fuzz_$target <artifact>)"
done

echo "fuzz: $((SECONDS - stage_start)) s"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
