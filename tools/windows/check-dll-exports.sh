#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the export and import tables of a Windows DLL:
#  - it exports exactly the functions the public header declares with
#    SORVEX_API, by their plain C names, and nothing else (no ordinal-only
#    entries);
#  - it imports only DLLs that every Windows system has.
#
#   tools/windows/check-dll-exports.sh <sorvex.dll> [<sorvex.h>]
#
# The header defaults to include/sorvex.h of this tree; OBJDUMP overrides
# the objdump used (default x86_64-w64-mingw32-objdump). Exit 0 when both
# tables are as expected, 1 when not, 2 on bad usage.
set -euo pipefail

# System DLLs the library may use: the kernel, the C runtime mingw links
# against, the system's random source (bcrypt) and advapi32 (the stack
# protector's start-up canary in GCC's runtime).
readonly ALLOWED_IMPORTS="kernel32.dll advapi32.dll msvcrt.dll bcrypt.dll"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: check-dll-exports.sh <dll> [<header>]" >&2
  exit 2
fi
dll=$1
header=${2:-$here/../../include/sorvex.h}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for f in "$dll" "$header"; do
  if [[ ! -f $f ]]; then
    echo "check-dll-exports.sh: $f not found" >&2
    exit 2
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! "$objdump" -p "$dll" >"$tmp/objdump.txt"; then
  echo "check-dll-exports.sh: $objdump -p $dll failed" >&2
  exit 2
fi

if ! grep -q 'file format pei-x86-64' "$tmp/objdump.txt"; then
  echo "check-dll-exports.sh: $dll is not a 64-bit Windows DLL" >&2
  exit 1
fi

# Declared exports: the name right before the parameter list of every
# declaration that starts with SORVEX_API, comments and preprocessor lines
# removed first (the macro's own definition is not a declaration).
perl -0777 -ne '
  s{/\*.*?\*/}{ }gs;
  s{//[^\n]*}{}g;
  s{^[ \t]*#[^\n]*(?:\\\n[^\n]*)*}{}gm;
  while (/\bSORVEX_API\b[^;(]*?\b(Sorvex_\w+)\s*\(/g) { print "$1\n"; }
' "$header" | LC_ALL=C sort >"$tmp/declared"

# Exported names: the [Ordinal/Name Pointer] table, up to the next blank line.
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
     on && /^[ \t]*$/ { on = 0 }
     on && /^[ \t]*\[ *[0-9]+\] / { print $NF }' "$tmp/objdump.txt" \
  | LC_ALL=C sort >"$tmp/exported"

# All entries of the export address table that point somewhere, named or
# not (objdump leaves out empty slots: lld's table starts at ordinal 0 and
# leaves that slot empty).
entries=$(awk '/^Export Address Table -- Ordinal Base/ { on = 1; next }
               on && /^[ \t]*$/ { exit }
               on && /^[ \t]*\[ *[0-9]+\] / { n++ }
               END { print n + 0 }' "$tmp/objdump.txt")

awk '/^[ \t]*DLL Name:/ { print tolower($NF) }' "$tmp/objdump.txt" \
  | LC_ALL=C sort -u >"$tmp/imported"

status=0
declared_count=$(wc -l <"$tmp/declared")
exported_count=$(wc -l <"$tmp/exported")

if [[ $declared_count -eq 0 ]]; then
  echo "FAIL: no SORVEX_API functions found in $header" >&2
  status=1
fi
missing=$(LC_ALL=C comm -23 "$tmp/declared" "$tmp/exported")
extra=$(LC_ALL=C comm -13 "$tmp/declared" "$tmp/exported")
if [[ -n $missing ]]; then
  echo "FAIL: declared in $(basename "$header") but not exported:" >&2
  sed 's/^/  /' <<<"$missing" >&2
  status=1
fi
if [[ -n $extra ]]; then
  echo "FAIL: exported but not declared in $(basename "$header"):" >&2
  sed 's/^/  /' <<<"$extra" >&2
  status=1
fi
if [[ $entries -ne $exported_count ]]; then
  echo "FAIL: the export address table has $entries entries for $exported_count names" >&2
  status=1
fi

while read -r name; do
  [[ -z $name ]] && continue
  if [[ " $ALLOWED_IMPORTS " != *" $name "* ]]; then
    echo "FAIL: imports $name, which is not a system DLL" >&2
    status=1
  fi
done <"$tmp/imported"

if [[ $status -eq 0 ]]; then
  echo "ok: $exported_count exports as declared; imports: $(tr '\n' ' ' <"$tmp/imported")"
fi
exit $status
