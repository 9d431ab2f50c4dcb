#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that a PDB belongs to a Windows image and holds what a debugger
# needs:
#  - the image's CodeView record names the PDB by its file name alone (not a
#    path of the build machine) and carries the PDB's GUID and age, so a
#    debugger loads this PDB for this image and no other;
#  - every export of the image is a public symbol of the PDB;
#  - the image's own code (objects of the build folder) comes with source
#    lines, and the PDB holds types.
#
#   tools/windows/check-pdb.sh <image.dll|image.exe> <image.pdb> [<build dir>]
#
# The build dir (default: none, the line check is skipped) is the folder the
# objects were compiled in. READOBJ and PDBUTIL override the tools (default
# llvm-readobj-14 and llvm-pdbutil-14). Exit 0 when all holds, 1 when not,
# 2 on bad usage.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: check-pdb.sh <image> <pdb> [<build dir>]" >&2
  exit 2
fi
image=$1 pdb=$2 objects=${3:-}
readobj=${READOBJ:-llvm-readobj-14}
pdbutil=${PDBUTIL:-llvm-pdbutil-14}
for f in "$image" "$pdb"; do
  if [[ ! -f $f ]]; then
    echo "check-pdb.sh: $f not found" >&2
    exit 1
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$readobj" --coff-debug-directory --coff-exports "$image" >"$tmp/image.txt" \
  || { echo "check-pdb.sh: $readobj cannot read $image" >&2; exit 2; }
"$pdbutil" dump --summary --publics --modules "$pdb" >"$tmp/pdb.txt" \
  || { echo "FAIL: $pdbutil cannot read $pdb" >&2; exit 1; }

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The image's record: PDBGUID: (FD AE 1E C0 79 B5 56 23 ...), bytes as
# stored; the PDB prints the GUID in its text form, whose first three
# fields are little-endian in those bytes.
guid_bytes=$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' "$tmp/image.txt" | tr -d ' ')
image_age=$(sed -n 's/^ *PDBAge: //p' "$tmp/image.txt")
image_name=$(sed -n 's/^ *PDBFileName: //p' "$tmp/image.txt")
pdb_guid=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' "$tmp/pdb.txt" | tr -d '-' | tr 'a-f' 'A-F')
pdb_age=$(sed -n 's/^ *Age: //p' "$tmp/pdb.txt")
if [[ ${#guid_bytes} -ne 32 ]]; then
  fail "$(basename "$image") has no CodeView record (no PDB named in its debug directory)"
else
  b=$guid_bytes
  want=${b:6:2}${b:4:2}${b:2:2}${b:0:2}${b:10:2}${b:8:2}${b:14:2}${b:12:2}${b:16:16}
  [[ $want == "$pdb_guid" ]] \
    || fail "GUID of $(basename "$image") ($want) is not the PDB's ($pdb_guid)"
  [[ $image_age == "$pdb_age" ]] \
    || fail "age of $(basename "$image") ($image_age) is not the PDB's ($pdb_age)"
  [[ $image_name == "$(basename "$pdb")" ]] \
    || fail "$(basename "$image") names its PDB '$image_name', not '$(basename "$pdb")'"
fi

# Every named export of the image among the PDB's public symbols.
awk '/^ *Name: ./ { print $2 }' "$tmp/image.txt" | LC_ALL=C sort -u >"$tmp/exports"
grep -o 'S_PUB32 \[size = [0-9]*\] `[^`]*`' "$tmp/pdb.txt" | sed 's/.*`\(.*\)`/\1/' \
  | LC_ALL=C sort -u >"$tmp/publics"
missing=$(LC_ALL=C comm -23 "$tmp/exports" "$tmp/publics")
[[ -z $missing ]] || fail "exports without a public symbol in the PDB: $(tr '\n' ' ' <<<"$missing")"
grep -q '^ *Has Types: true' "$tmp/pdb.txt" || fail "the PDB holds no types"

# Modules the build compiled from the project's sources (its targets'
# objects, or members of their static libraries; not the compiled
# resources, nor the toolchain's own pieces in the folder): each with source
# lines.
if [[ -n $objects ]]; then
  objects=$(cd "$objects" && pwd)
  read -r own with_lines < <(awk -v dir="$objects/" '
    /^ *Obj: `/ { mine = (index($0, "`" dir) > 0 && $0 ~ /\/CMakeFiles\/|\.a`/ && $0 !~ /\.res`/); if (mine) own++; next }
    mine && /# files: [1-9]/ { lines++ }
    { mine = 0 }
    END { print own + 0, lines + 0 }' "$tmp/pdb.txt")
  [[ $own -gt 0 ]] || fail "no module of $objects in the PDB"
  [[ $with_lines -eq $own ]] || fail "only $with_lines of the $own modules of $objects have source lines"
fi

if [[ $status -eq 0 ]]; then
  echo "ok: $(basename "$pdb") matches $(basename "$image") (GUID $pdb_guid, age $pdb_age);" \
    "$(wc -l <"$tmp/exports") exports among $(wc -l <"$tmp/publics") publics${objects:+; $own own modules with source lines}"
fi
exit $status
