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

# Wine's own Linux loader sometimes fails an assertion in its exit code
# ("Inconsistency detected by ld.so: dl-fini.c", exit status 127) after the
# Windows program has finished: a race in glibc's clean-up of Wine's threads,
# not a result of the program. Seen about once in six full Windows runs. Only
# that exact failure is run again, once; any other failure stands. The
# program's standard error goes to a file and then on to ours: a pipe would
# stay open as long as the Wine processes it starts (a wineserver of its
# own), which outlive it.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
set +e
for attempt in 1 2; do
  /usr/lib/wine/wine64 "$@" 2>"$err"
  rc=$?
  cat "$err" >&2
  if [[ $attempt -eq 1 && $rc -eq 127 ]] && grep -q 'Inconsistency detected by ld.so: dl-fini.c' "$err"; then
    echo "wine-run.sh: Wine's loader failed at exit (glibc dl-fini assertion); running $1 again" >&2
    continue
  fi
  exit "$rc"
done
