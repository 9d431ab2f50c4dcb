#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The DLL against the Linux build, in one run: tools/windows/exports_bench.c
# built for both (sorvex.dll under Wine, libsorvex.so natively), run in
# turns, and the table of their times with the ratio DLL / Linux (goal:
# every row within 1.25).
#
#   tools/windows/bench-dll.sh [--build-dir DIR] [--rounds N] [--ms M]
#
# DIR is the folder of tools/windows/build-and-test.sh (default
# build-windows/), which holds sorvex.dll, its import library, the Wine
# prefix and the native build (native/). Each build runs N times (default
# 3), alternating, each step's figure the best of its medians; M is the
# length of one timing round in milliseconds (default 100).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$root/build-windows
runs=3
ms=100
die() {
  echo "bench-dll.sh: $*" >&2
  exit 1
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) [[ $# -ge 2 ]] || die "--build-dir needs a value"; build_dir=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 ]] || die "--rounds needs a value"; runs=$2; shift 2 ;;
    --ms) [[ $# -ge 2 ]] || die "--ms needs a value"; ms=$2; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done
build_dir=$(cd "$build_dir" && pwd) || die "no build folder $build_dir"
native=$build_dir/native
[[ -f $build_dir/bin/sorvex.dll && -f $build_dir/api/libsorvex.dll.a ]] \
  || die "no sorvex.dll in $build_dir: run tools/windows/build-and-test.sh first"
[[ -f $native/CMakeCache.txt ]] || die "no native build in $native: run tools/windows/build-and-test.sh first"

# The Linux library in the same configuration as the DLL's build.
cmake --build "$native" --target sorvex >/dev/null || die "building the native library failed"
linux_lib_dir=$(dirname "$(find "$native/api" -maxdepth 1 -name 'libsorvex.so*' | head -n 1)")
[[ -n $linux_lib_dir ]] || die "no libsorvex.so in $native/api"
cflags=(-O2 -std=c11 -Wall -Wextra -Werror -I "$root/include")
linux_bench=$native/sorvex_exports_bench
windows_bench=$build_dir/bin/sorvex_exports_bench.exe
gcc "${cflags[@]}" "$here/exports_bench.c" -o "$linux_bench" -L "$linux_lib_dir" -lsorvex \
  -Wl,-rpath,"$linux_lib_dir" || die "building the Linux benchmark failed"
x86_64-w64-mingw32-gcc-posix "${cflags[@]}" "$here/exports_bench.c" -o "$windows_bench" \
  "$build_dir/api/libsorvex.dll.a" -static || die "building the Windows benchmark failed"

export WINEPREFIX=$build_dir/wine-prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all,err+module}
[[ -d $WINEPREFIX/drive_c/windows/system32 ]] || die "no Wine prefix in $WINEPREFIX: run build-and-test.sh first"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT

results=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$results"' EXIT
for ((i = 1; i <= runs; i++)); do
  "$linux_bench" "$ms" >>"$results/linux" || die "the Linux benchmark failed"
  "$here/wine-run.sh" "$windows_bench" "$ms" </dev/null >>"$results/windows" || die "the DLL benchmark failed"
done

awk -v runs="$runs" '
  FNR == 1 { side++ }
  { v = $2 + 0; if (!(($1, side) in best) || v < best[$1, side]) best[$1, side] = v
    if (side == 1 && !($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  function show(ns) { return ns >= 1e6 ? sprintf("%.2f ms", ns / 1e6) : ns >= 1e3 ? sprintf("%.2f us", ns / 1e3) : sprintf("%.0f ns", ns) }
  END {
    printf "%-28s %12s %12s %10s\n", "operation (best of " runs ")", "Linux", "DLL (Wine)", "DLL/Linux"
    worst = 0
    for (i = 1; i <= n; i++) {
      k = order[i]; r = best[k, 2] / best[k, 1]
      if (r > worst) worst = r
      printf "%-28s %12s %12s %9.2fx\n", k, show(best[k, 1]), show(best[k, 2]), r
    }
    printf "worst ratio %.2fx (goal: 1.25x or less)\n", worst
  }' "$results/linux" "$results/windows"
