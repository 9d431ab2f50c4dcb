#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual: Doxygen over the public header (any warning fails), the pages
# of docs/ with mkdocs build --strict (any warning fails, a link to a page
# that does not exist among them), the API reference put under api/, then
# every link of the site and of the README checked offline
# (tools/docs/check_links.py).
#   tools/ci/docs.sh [BUILD_FOLDER]      (default build-docs; the site in BUILD_FOLDER/site)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-docs}
source tools/lib/deps.sh
fail() {
  echo "docs: $*" >&2
  exit 1
}
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" doxygen mkdocs python3 ||
  fail "installing the packages failed"
mkdocs --version

build=$(realpath -m "$build")
mkdir -p "$build" || fail "cannot create $build"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DSORVEX_BUILD_DOCS=ON -DSORVEX_BUILD_TESTS=OFF \
    -DSORVEX_BUILD_TOOLS=OFF -DSORVEX_BUILD_EXAMPLES=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; fail "configuring failed"; }
fi
cmake --build "$build" --target sorvex-docs || fail "Doxygen failed"

root=$build/api-root
rm -rf "$root" "$build/site"
mkdir -p "$root" || fail "cannot create $root"
cp -r "$build/docs/html" "$root/api" || fail "no API reference in $build/docs/html"
SORVEX_API_ROOT=$root mkdocs build --strict --site-dir "$build/site" ||
  fail "mkdocs build --strict failed"
python3 tools/docs/check_links.py "$build/site" README.md || fail "broken links"
echo "docs: the manual is in $build/site/index.html"
