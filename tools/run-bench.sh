#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds a Release configuration with the
# benchmarks in build-bench/, runs them and prints the ratio table (also
# written to build-bench/bench-table.md, with the raw figures in
# build-bench/bench.json). Arguments go to the benchmark program, e.g.
#   tools/run-bench.sh --benchmark_filter=data --benchmark_repetitions=3
# except --cpus=LIST (a taskset list such as 2-9), which runs the program
# on those CPUs only: the scaling benchmarks then pin their threads to
# them, one to a CPU, e.g. on eight idle cores
#   tools/run-bench.sh --cpus=2-9 --benchmark_filter=scale/ --benchmark_repetitions=5
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=""
args=()
for arg in "$@"; do
  case "$arg" in
    --cpus=*) cpus="${arg#--cpus=}" ;;
    *) args+=("$arg") ;;
  esac
done
pin=()
if [ -n "$cpus" ]; then
  if ! command -v taskset >/dev/null || ! taskset -c "$cpus" true; then
    echo "run-bench: cannot run on CPUs '$cpus' (taskset -c)" >&2
    exit 1
  fi
  pin=(taskset -c "$cpus")
fi
source tools/lib/deps.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" libbenchmark-dev libsodium-dev; then
  echo "run-bench: installing the build packages failed" >&2
  exit 1
fi

build=build-bench
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSORVEX_BUILD_BENCH=ON -DSORVEX_BUILD_TESTS=OFF \
    -DSORVEX_BUILD_EXAMPLES=OFF -DSORVEX_BUILD_TOOLS=OFF -DSORVEX_BUILD_FUZZ=OFF >/dev/null; then
  echo "run-bench: configuring $build failed" >&2
  exit 1
fi
if ! cmake --build "$build" --target sorvex_bench; then
  echo "run-bench: building the benchmarks failed" >&2
  exit 1
fi
# The library on the other backend, whose data path the table sets beside
# this build's (column (d)); loaded by the benchmark program at run time.
other=build-bench-mbedtls
if ! cmake -S . -B "$other" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVEX_CRYPTO=mbedtls \
    -DSORVEX_BUILD_BENCH=OFF -DSORVEX_BUILD_TESTS=OFF \
    -DSORVEX_BUILD_EXAMPLES=OFF -DSORVEX_BUILD_TOOLS=OFF -DSORVEX_BUILD_FUZZ=OFF >/dev/null ||
  ! cmake --build "$other" --target sorvex; then
  echo "run-bench: building the library on mbed TLS failed" >&2
  exit 1
fi
export SORVEX_BENCH_MBEDTLS_LIBRARY
SORVEX_BENCH_MBEDTLS_LIBRARY=$(find "$PWD/$other/api" -name 'libsorvex.so.*.*' -type f -print -quit)

# Other work on the machine shows in every figure, in the scaling ones most.
if [ -r /proc/loadavg ]; then
  read -r load _ < /proc/loadavg
  if awk -v l="$load" 'BEGIN { exit !(l > 1.0) }'; then
    echo "run-bench: note: the machine is busy (load average $load); the figures will show it" >&2
  fi
fi

# Progress goes to the terminal as it runs; the table comes last.
status=0
"${pin[@]}" "$build/bench/sorvex_bench" --table="$build/bench-table.md" \
  --benchmark_out="$build/bench.json" --benchmark_out_format=json "${args[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-bench: the benchmark program failed with status $status" >&2
  exit "$status"
fi
echo "run-bench: table written to $build/bench-table.md"
