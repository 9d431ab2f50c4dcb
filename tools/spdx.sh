#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the repository starts with the licence identifier
#   SPDX-License-Identifier: Apache-2.0
# on its first line, or on its second after a #! line, in the comment form of
# its language. This script checks that, or adds the line where it is missing.
#
#   tools/spdx.sh --check    list the files without it; exit 1 if there are any
#   tools/spdx.sh --fix      add it to those files
#
# It looks at the files git tracks (and, with --fix, at new files not yet
# added but not ignored). Files that are not source (the licence itself,
# Markdown, Debian control data, generated baselines, fuzz inputs) are left
# alone; a file of a kind this script does not know is reported, so that a
# new kind gets a decision here.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly ID="SPDX-License-Identifier: Apache-2.0"

mode=${1:-}
case "$mode" in
  --check | --fix) ;;
  *)
    echo "usage: tools/spdx.sh --check | --fix" >&2
    exit 2
    ;;
esac

# The comment line for a file, or "skip" for a file that carries none, or
# "unknown".
comment_for() {
  local f=$1
  case "$f" in
    LICENSE | *.md | api/*.abi | debian/* | fuzz/regressions/* | *.der | *.bin | *.pem | *.png | *.pcap)
      echo skip ;;
    *.c | include/*.h | *.map) echo "/* $ID */" ;;
    *.cpp | *.cc | *.h | *.hpp) echo "// $ID" ;;
    *.[1-9]) echo ".\\\" $ID" ;;
    *.sh | *.py | *.cmake | *CMakeLists.txt | *.in | *Makefile | *.dict | *.gitignore | .ci/run | *.toml | *.cfg | *.yml | *py.typed)
      echo "# $ID" ;;
    *.lua) echo "-- $ID" ;;
    *) echo unknown ;;
  esac
}

has_id() {
  local f=$1
  local first
  first=$(head -n 1 "$f")
  if [[ $first == "#!"* ]]; then
    sed -n 2p "$f" | grep -qF "$ID"
  else
    grep -qF "$ID" <<<"$first"
  fi
}

add_id() {
  local f=$1 line=$2 tmp
  tmp=$(mktemp)
  if [[ $(head -n 1 "$f") == "#!"* ]]; then
    { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
  fi
  # Keep the file's mode (scripts stay executable).
  cat "$tmp" >"$f"
  rm -f "$tmp"
}

if [ "$mode" = --fix ]; then
  files=$(git ls-files --cached --others --exclude-standard)
else
  files=$(git ls-files)
fi

missing=0
unknown=0
fixed=0
while IFS= read -r f; do
  [ -n "$f" ] && [ -f "$f" ] || continue
  line=$(comment_for "$f")
  case "$line" in
    skip) continue ;;
    unknown)
      echo "spdx: $f: unknown kind of file (teach tools/spdx.sh its comment form, or skip it there)" >&2
      unknown=$((unknown + 1))
      continue
      ;;
  esac
  [ -s "$f" ] || continue
  has_id "$f" && continue
  if [ "$mode" = --fix ]; then
    add_id "$f" "$line"
    fixed=$((fixed + 1))
  else
    echo "spdx: $f: no '$ID' line at its top" >&2
    missing=$((missing + 1))
  fi
done <<<"$files"

if [ "$mode" = --fix ]; then
  echo "spdx: added the line to $fixed files"
else
  echo "spdx: $missing files without the line, $unknown of an unknown kind"
fi
[ "$missing" -eq 0 ] && [ "$unknown" -eq 0 ]
