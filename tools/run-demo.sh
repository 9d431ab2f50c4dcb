#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library, the demo host and sorvex-inspect (which the demo's help
# points at for reading saved packages) and runs the demo, in one command:
#
#   tools/run-demo.sh [demo options: --messages N --size BYTES --master-key-tags --hardened
#                      --save-packages DIR --key-log FILE --help]
#
# Installs what is missing first (Debian packages cmake, ninja-build, g++,
# libmbedtls-dev and pkg-config; root or sudo is needed only then), builds the
# library, the demo and sorvex-inspect into build/ in the project root (no
# tests, so it is quick; a build folder that exists keeps its settings and only
# gets these two programs built), and runs sorvex-demo with the arguments
# given; sorvex-inspect is then build/tools/inspect/sorvex-inspect. Build output goes to
# build/run-demo-build.log and is shown only when the build fails.
# SORVEX_BUILD_DIR chooses another build folder. Reads nothing from standard
# input. The exit code is the demo's (1 when a step of the build fails).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir=${SORVEX_BUILD_DIR:-$root/build}
log=$build_dir/run-demo-build.log
demo=$build_dir/examples/demo/sorvex-demo

die() {
  echo "run-demo.sh: $*" >&2
  exit 1
}

# --- 1. What is missing -------------------------------------------------------

source "$root/tools/lib/deps.sh"
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" || die "could not install the build packages"

# --- 2. Build -----------------------------------------------------------------

mkdir -p "$build_dir" || die "cannot create $build_dir"
: >"$log" || die "cannot write $log"
rc=0
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  echo "run-demo.sh: configuring $build_dir (library, demo and sorvex-inspect only)"
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DSORVEX_BUILD_TESTS=OFF -DSORVEX_BUILD_TOOLS=ON -DSORVEX_BUILD_EXAMPLES=ON \
    </dev/null >>"$log" 2>&1 || rc=$?
  [[ $rc -ne 0 ]] || echo "run-demo.sh: building the library, the demo and sorvex-inspect"
elif ! grep -q '^SORVEX_BUILD_EXAMPLES:BOOL=ON$' "$build_dir/CMakeCache.txt" ||
  ! grep -q '^SORVEX_BUILD_TOOLS:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$build_dir" -DSORVEX_BUILD_EXAMPLES=ON -DSORVEX_BUILD_TOOLS=ON </dev/null >>"$log" 2>&1 || rc=$?
fi
if [[ $rc -ne 0 ]]; then
  cat "$log" >&2
  die "configuring the build failed (exit code $rc)"
fi

cmake --build "$build_dir" --target sorvex-demo sorvex-inspect </dev/null >>"$log" 2>&1 || rc=$?
if [[ $rc -ne 0 ]]; then
  cat "$log" >&2
  die "building the demo and sorvex-inspect failed (exit code $rc)"
fi
[[ -x $demo ]] || die "the build did not produce $demo"
[[ -x $build_dir/tools/inspect/sorvex-inspect ]] || die "the build did not produce sorvex-inspect"

# --- 3. Run -------------------------------------------------------------------

exec "$demo" "$@"
