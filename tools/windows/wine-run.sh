#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one Windows program under 64-bit Wine, quietly: only failures to load
# a DLL are reported. The toolchain file makes it CMAKE_CROSSCOMPILING_EMULATOR,
# so ctest and test discovery call it as
#   wine-run.sh --prefix <wine prefix> <program.exe> [arguments...]
# An exported WINEPREFIX takes precedence over --prefix.
set -euo pipefail

prefix=
if [[ "${1:-}" == --prefix ]]; then
  if [[ $# -lt 2 ]]; then
    echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...]" >&2
    exit 2
  fi
  prefix=$2
  shift 2
fi
if [[ $# -lt 1 ]]; then
  echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...]" >&2
  exit 2
fi
if [[ -z "${WINEPREFIX:-}" ]]; then
  if [[ -z "$prefix" ]]; then
    echo "wine-run.sh: no Wine prefix: pass --prefix or set WINEPREFIX" >&2
    exit 2
  fi
  export WINEPREFIX=$prefix
fi
# Several tests start at once under ctest -j; letting each of them create
# the prefix on first use races and can hang. Creating it is a separate step.
# (The registry files appear only when the server exits; the system folder
# is there as soon as wineboot has run.)
if [[ ! -d "$WINEPREFIX/drive_c/windows/system32" ]]; then
  echo "wine-run.sh: no Wine prefix in $WINEPREFIX; create it with" >&2
  echo "  WINEPREFIX=$WINEPREFIX wineserver -p && WINEPREFIX=$WINEPREFIX wineboot --init </dev/null" >&2
  echo "or run tools/windows/build-and-test.sh" >&2
  exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all,err+module}"
export WINEARCH=win64
# No Mono or Gecko installer dialogs: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"

exec /usr/lib/wine/wine64 "$@"
