#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The CMake package of the Windows archive, as its two kinds of users meet
# it: a host project unpacked beside the archive does find_package(Sorvex)
# and links Sorvex::sorvex, once with an MSVC-style toolchain (clang-cl and
# lld-link, which must get sorvex.lib) and once with MinGW's GCC (which must
# get libsorvex.dll.a). Each program (tests/windows/msvc_import_main.c, which
# needs no C runtime) then runs under Wine beside the DLL of the archive.
#
#   cmake-package-test.sh ZIP WORK_DIR WINE_PREFIX
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: cmake-package-test.sh ZIP WORK_DIR WINE_PREFIX" >&2
  exit 2
fi
zip=$1 work=$2 prefix=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
die() {
  echo "cmake-package-test.sh: $*" >&2
  exit 1
}
[[ -f $zip ]] || die "no $zip"
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/src" || die "cannot create $work"
work=$(cd "$work" && pwd)
(cd "$work/unpacked" && cmake -E tar xf "$zip") || die "cannot unpack $zip"
package=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[[ -f $package/lib/cmake/Sorvex/SorvexConfig.cmake ]] || die "no CMake package in $zip"

cp "$root/tests/windows/msvc_import_main.c" "$work/src/main.c"
cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(sorvex_package_consumer C)
find_package(Sorvex 1 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE Sorvex::sorvex)
get_target_property(_implib Sorvex::sorvex IMPORTED_IMPLIB_RELWITHDEBINFO)
file(WRITE "${CMAKE_BINARY_DIR}/implib.txt" "${_implib}")
EOF

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all,err+module}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# consume NAME WANTED_IMPORT_LIBRARY cmake-arguments...
consume() {
  local name=$1 want=$2 build=$work/$1
  shift 2
  cmake -S "$work/src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
    >"$build.log" 2>&1 || { cat "$build.log" >&2; die "$name: configuring the host project failed"; }
  cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log" >&2; die "$name: building the host failed"; }
  local got
  got=$(basename "$(cat "$build/implib.txt")")
  [[ $got == "$want" ]] || die "$name: Sorvex::sorvex names $got, not $want"
  cp "$package/bin/sorvex.dll" "$build/" || die "no sorvex.dll in the archive"
  local rc=0
  "$here/wine-run.sh" "$build/consumer.exe" </dev/null || rc=$?
  [[ $rc -eq 0 ]] || die "$name: the host exited $rc (see the step numbers in msvc_import_main.c)"
  echo "ok: $name host linked $want through find_package(Sorvex) and ran"
}

# No MSVC libraries here: the program needs none (no C runtime, no stack
# probe), and the compiler check is skipped for the same reason.
consume msvc sorvex.lib -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=clang-cl-14 -DCMAKE_LINKER=lld-link-14 \
  -DCMAKE_RC_COMPILER=llvm-rc-14 -DCMAKE_MT=llvm-mt-14 -DCMAKE_C_COMPILER_WORKS=ON \
  "-DCMAKE_C_FLAGS=--target=x86_64-pc-windows-msvc /GS- -Xclang -mno-stack-arg-probe" \
  "-DCMAKE_EXE_LINKER_FLAGS=/nodefaultlib /entry:main /subsystem:console /manifest:no" \
  -DCMAKE_C_STANDARD_LIBRARIES= \
  -DCMAKE_PREFIX_PATH="$package" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH
consume mingw libsorvex.dll.a -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSORVEX_MINGW_PREFIX="$package"
