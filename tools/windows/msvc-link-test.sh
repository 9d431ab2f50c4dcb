#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Links tests/windows/msvc_import_main.c the way an MSVC toolchain would:
# clang for x86_64-pc-windows-msvc (freestanding: there are no MSVC headers
# here) and lld-link against sorvex.lib alone, then runs the program under
# Wine beside sorvex.dll. Exit 0 when it links and the program exits 0.
#
#   msvc-link-test.sh CLANG LLD_LINK INCLUDE_DIR SORVEX_LIB DLL_DIR WINE_PREFIX
set -euo pipefail
if [[ $# -ne 6 ]]; then
  echo "usage: msvc-link-test.sh CLANG LLD_LINK INCLUDE_DIR SORVEX_LIB DLL_DIR WINE_PREFIX" >&2
  exit 2
fi
clang=$1 lld_link=$2 include=$3 lib=$4 dll_dir=$5 prefix=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source=$here/../../tests/windows/msvc_import_main.c
[[ -f $lib ]] || { echo "msvc-link-test.sh: no $lib" >&2; exit 1; }

work=$dll_dir/msvc-link-test
mkdir -p "$work"
"$clang" --target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -mno-stack-arg-probe \
  -O1 -Wall -Wextra -Werror -I "$include" -c "$source" -o "$work/msvc_import_main.obj"
# /nodefaultlib: nothing but sorvex.lib, so every symbol the program uses
# must come from the import library.
"$lld_link" /nologo /entry:main /subsystem:console /nodefaultlib \
  "/out:$dll_dir/sorvex_msvc_import.exe" "$work/msvc_import_main.obj" "$lib"
# The import table must name sorvex.dll (not libsorvex.dll).
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  x86_64-w64-mingw32-objdump -p "$dll_dir/sorvex_msvc_import.exe" | grep -qi 'DLL Name: sorvex.dll' ||
    { echo "msvc-link-test.sh: the program does not import sorvex.dll" >&2; exit 1; }
fi
rc=0
"$here/wine-run.sh" --prefix "$prefix" "$dll_dir/sorvex_msvc_import.exe" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "msvc-link-test.sh: sorvex_msvc_import.exe exited $rc (see the step numbers in msvc_import_main.c)" >&2
  exit 1
fi
echo "ok: linked by lld-link against $(basename "$lib") and ran under Wine"
