#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the binary interface of libsorvex.so against what the repository
# records for it:
#  - debian/libsorvex1.symbols: every exported symbol with its
#    version node and the release that brought it (the Debian symbols file
#    of libsorvex1); the library must export exactly these;
#  - api/libsorvex.abi: the ABI baseline (abidw of a build with debug
#    information, public types only); abidiff against it fails on any
#    incompatible change (a removed or changed function, a changed type).
# Compatible additions pass abidiff but not the symbols check: a new export
# needs its line (and its version) in the symbols file. After adding exports
# (in a version node of their own in api/exports.map), regenerate both files
# with
#   tools/ci/abi-check.sh --update
# which keeps the release of every recorded symbol and gives new ones the
# project version, then review and commit the two files.
#
#   tools/ci/abi-check.sh [--update] [BUILD_FOLDER]     (default build-abi)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
build=${1:-build-abi}
case "$build" in
  /*) ;;
  *) build=$root/$build ;;
esac
symbols_file=$root/debian/libsorvex1.symbols
baseline=$root/api/libsorvex.abi

fail() {
  echo "abi-check: FAILED: $*" >&2
  exit 1
}
say() { echo "abi-check: $*"; }

source tools/lib/deps.sh
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" abigail-tools binutils ||
  fail "could not install the build packages"

# ---- the library, with debug information -------------------------------------
mkdir -p "$build"
# Source paths relative to the tree, so that the baseline names no folder of
# the machine it was made on.
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$root/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root/=" \
  -DSORVEX_BUILD_TESTS=OFF -DSORVEX_BUILD_TOOLS=OFF -DSORVEX_BUILD_EXAMPLES=OFF \
  -DSORVEX_INSTALL=OFF >"$build/abi-configure.log" 2>&1; then
  cat "$build/abi-configure.log" >&2
  fail "configuring"
fi
cmake --build "$build" --target sorvex >"$build/abi-build.log" 2>&1 || {
  cat "$build/abi-build.log" >&2
  fail "building"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
library=$(readlink -f "$build/api/libsorvex.so")
[ -f "$library" ] || fail "no $build/api/libsorvex.so"

# ---- symbols ------------------------------------------------------------------------
# name@node per defined dynamic symbol; a version node is an absolute symbol
# of its own name.
exported=$build/abi-exported.txt
readelf --dyn-syms -W "$library" | awk '
  NR > 3 && $7 != "UND" && $8 != "" {
    name = $8
    if (name ~ /@@/) sub(/@@/, "@", name)
    else if ($7 == "ABS") name = name "@" name
    else name = name "@UNVERSIONED"
    print name
  }' | LC_ALL=C sort >"$exported"
[ -s "$exported" ] || fail "readelf lists no exports of $library"
if grep -q '@UNVERSIONED$' "$exported"; then
  fail "exports without a version node: $(grep '@UNVERSIONED$' "$exported" | tr '\n' ' ')"
fi

# The recorded symbols: " name@node release" lines after the header lines.
recorded=$build/abi-recorded.txt
if [ -f "$symbols_file" ]; then
  awk '/^ [^ ]+@[^ ]+ / { print $1, $2 }' "$symbols_file" | LC_ALL=C sort >"$recorded"
else
  : >"$recorded"
fi

if [ "$update" -eq 1 ]; then
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  package=libsorvex${soname##*.so.}
  {
    echo "$soname $package #MINVER#"
    echo "* Build-Depends-Package: libsorvex-dev"
    while read -r name; do
      release=$(awk -v n="$name" '$1 == n { print $2 }' "$recorded")
      echo " $name ${release:-$version}"
    done <"$exported"
  } >"$symbols_file.new"
  mv "$symbols_file.new" "$symbols_file"
  say "wrote $symbols_file"
else
  if ! diff -u <(cut -d' ' -f1 "$recorded") "$exported" >"$build/abi-symbols.diff"; then
    sed -n 's/^+\([^+]\)/  added:   \1/p; s/^-\([^-]\)/  removed: \1/p' "$build/abi-symbols.diff" >&2
    fail "the exports differ from debian/libsorvex1.symbols (after adding exports: tools/ci/abi-check.sh --update)"
  fi
  say "$(wc -l <"$exported") exported symbols, as debian/libsorvex1.symbols records them"
fi

# ---- ABI baseline -------------------------------------------------------------------
# Only the exported functions and the types they reach, as the public header
# defines them; no paths of the build machine.
current=$build/libsorvex.abi
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only --drop-private-types \
  --headers-dir "$root/include" --out-file "$current" "$library" ||
  fail "abidw on $library"
if [ "$update" -eq 1 ]; then
  cp "$current" "$baseline"
  say "wrote $baseline"
  exit 0
fi
[ -f "$baseline" ] || fail "no baseline $baseline (tools/ci/abi-check.sh --update writes it)"
# abidiff's exit code is a bit set: 1 error, 2 usage, 4 ABI change,
# 8 incompatible change. It counts a changed parameter or return type as a
# change (4), not as incompatible (8): with added functions left out, any
# change that remains breaks hosts built against the baseline.
rc=0
abidiff --no-show-locs --no-added-syms "$baseline" "$current" >"$build/abidiff.txt" 2>&1 || rc=$?
if [ $((rc & 3)) -ne 0 ]; then
  cat "$build/abidiff.txt" >&2
  fail "abidiff could not compare (exit code $rc)"
fi
if [ $((rc & 12)) -ne 0 ]; then
  cat "$build/abidiff.txt" >&2
  fail "incompatible change against the ABI baseline api/libsorvex.abi (abidiff exit code $rc)"
fi
rc=0
abidiff --no-show-locs "$baseline" "$current" >"$build/abidiff-added.txt" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  say "functions added since the baseline (tools/ci/abi-check.sh --update records them):"
  cat "$build/abidiff-added.txt"
fi
say "no incompatible change against api/libsorvex.abi"
