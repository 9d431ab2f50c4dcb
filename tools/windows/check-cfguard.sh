#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that a Windows image is built with control-flow guard: its header
# asks for it (GUARD_CF), its load configuration says its code is
# instrumented and carries a table of valid call targets, and every export
# is among those targets (a host calls them through pointers).
#
#   tools/windows/check-cfguard.sh <image.dll|image.exe>
#
# READOBJ overrides the tool (default llvm-readobj-14). Exit 0 when all
# holds, 1 when not, 2 on bad usage.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: check-cfguard.sh <image>" >&2
  exit 2
fi
image=$1
readobj=${READOBJ:-llvm-readobj-14}
[[ -f $image ]] || { echo "check-cfguard.sh: $image not found" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$readobj" --file-headers --coff-load-config --coff-exports "$image" >"$tmp/image.txt" \
  || { echo "check-cfguard.sh: $readobj cannot read $image" >&2; exit 2; }

status=0
fail() {
  echo "FAIL: $(basename "$image"): $*" >&2
  status=1
}

grep -q 'IMAGE_DLL_CHARACTERISTICS_GUARD_CF' "$tmp/image.txt" || fail "the header does not ask for control-flow guard"
flags=$(sed -n 's/^ *GuardFlags: \(0x[0-9A-Fa-f]*\)$/\1/p' "$tmp/image.txt")
if [[ -z $flags ]]; then
  fail "no load configuration with GuardFlags"
else
  # IMAGE_GUARD_CF_INSTRUMENTED and IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT.
  (( (flags & 0x100) != 0 )) || fail "GuardFlags $flags: code not instrumented"
  (( (flags & 0x400) != 0 )) || fail "GuardFlags $flags: no table of call targets"
fi
# The table as addresses (0x180001320), the exports as RVAs (0x1320).
base=$(sed -n 's/^ *ImageBase: \(0x[0-9A-Fa-f]*\)$/\1/p' "$tmp/image.txt")
awk '/^GuardFidTable \[/ { on = 1; next } on && /^\]/ { on = 0 } on { print $1 }' "$tmp/image.txt" \
  | while read -r a; do printf '0x%X\n' $((a - base)); done | LC_ALL=C sort -u >"$tmp/targets"
awk '/^ *RVA: 0x/ && $2 != "0x0" { print toupper(substr($2, 3)) }' "$tmp/image.txt" \
  | sed 's/^/0x/' | LC_ALL=C sort -u >"$tmp/exports"
targets=$(wc -l <"$tmp/targets")
[[ $targets -gt 0 ]] || fail "the table of call targets is empty"
missing=$(LC_ALL=C comm -23 "$tmp/exports" "$tmp/targets")
[[ -z $missing ]] || fail "exports that are no valid call target: $(tr '\n' ' ' <<<"$missing")"

if [[ $status -eq 0 ]]; then
  echo "ok: $(basename "$image") has control-flow guard (GuardFlags $flags, $targets call targets, $(wc -l <"$tmp/exports") exports among them)"
fi
exit $status
