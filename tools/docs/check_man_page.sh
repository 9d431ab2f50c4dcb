#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A tool's man1 page says what its --help says: the same long options, the
# same exit codes (where --help lists them as a table) and the version the
# tool reports with --version.
#   check_man_page.sh TOOL MAN_PAGE
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TOOL MAN_PAGE" >&2
  exit 2
fi
tool=$1
page=$2
name=$(basename "$tool")
failed=0
fail() {
  echo "$name: $*" >&2
  failed=1
}

help=$("$tool" --help) || fail "--help failed"
version=$("$tool" --version) || fail "--version failed"
man=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page")

options() { grep -oE -- '(^|[^a-z-])--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
diff <(options <<<"$help") <(options <<<"$man") >/dev/null ||
  fail "options differ between --help (<) and the man page (>):
$(diff <(options <<<"$help") <(options <<<"$man") | grep '^[<>]')"

want="$name ${version##* }"
th=$(grep -m1 '^\.TH' <<<"$man")
[[ $th == *"\"Sorvex ${version##* }\""* ]] || fail "the man page says '$th', --version says '$want'"

# Exit codes: the lines "  N  text" after "Exit codes:" in --help, the
# ".B N" entries of EXIT STATUS in the page.
help_codes=$(sed -n '/^Exit codes:/,/^$/p' <<<"$help" | grep -oE '^  [0-9]+ ' | tr -d ' ' | sort -u)
man_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH [^E]/p' <<<"$man" | grep -A1 '^\.TP' | grep -oE '^\.B [0-9]+$' |
  grep -oE '[0-9]+' | sort -u)
if [ -n "$help_codes" ] && [ "$help_codes" != "$man_codes" ]; then
  fail "exit codes differ: --help has $(echo $help_codes), the man page $(echo $man_codes)"
fi
[ "$failed" -eq 0 ] && echo "$name: the man page matches --help and --version"
exit "$failed"
