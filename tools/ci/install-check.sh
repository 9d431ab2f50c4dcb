#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Proves the install instead of assuming it:
#  1. builds the library (shared and static), sorvex-inspect, sorvex-demo and
#     the API reference (Doxygen, HTML and man3; any warning fails),
#  2. installs into a staging prefix in the build folder and builds and runs
#     the consumer examples against it (the C host through pkg-config and
#     through a C-only CMake project, the C++ hosts through find_package, each
#     with the shared and the static library),
#  3. builds the Debian packages with cpack, checks them with lintian (no
#     error, no warning, and none of the hardening and symbols file notes),
#     installs them with apt-get,
#     builds and runs the consumers against the system install, runs the
#     sorvex-inspect test cases with the installed tool, and runs the installed
#     sorvex-demo and inspects the packages it saves,
#  4. purges the packages again (remove would leave libsorvex1 in the
#     "config-files" state, since its maintainer scripts run ldconfig).
# Runs as root in CI (apt-get needs it; sudo otherwise).
#   tools/ci/install-check.sh [BUILD_FOLDER]     (default build-inst)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-build-inst}
case "$build" in
  /*) ;;
  *) build=$root/$build ;;
esac
stage=$build/stage
consumers=$build/consumers
packages=$build/packages
logs=$build/install-check-logs
sorvex_packages=(libsorvex1 libsorvex-dev sorvex-tools python3-sorvex)

fail() {
  echo "install-check: FAILED: $*" >&2
  exit 1
}
say() { echo "install-check: $*"; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" </dev/null
}
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

source tools/lib/deps.sh
# dpkg-dev and file: cpack's dependency list (dpkg-shlibdeps); make: the C
# consumer; doxygen: the man3 pages of libsorvex-dev; lintian: the packages;
# python3-pytest: the Python package's tests against the install.
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" gcc make dpkg-dev file doxygen lintian python3 python3-pytest; then
  fail "could not install the build packages"
fi

for p in "${sorvex_packages[@]}"; do
  if package_installed "$p"; then
    fail "$p is installed already; the system-install check needs a machine without it (apt-get remove ${sorvex_packages[*]})"
  fi
done

# ---- 1. build --------------------------------------------------------------
say "building in $build"
rm -rf "$stage" "$consumers" "$packages" "$logs"
mkdir -p "$logs"
# The prefix /usr gives Debian's multiarch library folder and is where the
# packages install; the staging install overrides it with --prefix.
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSORVEX_BUILD_STATIC=ON -DSORVEX_BUILD_TESTS=OFF -DSORVEX_BUILD_TOOLS=ON -DSORVEX_BUILD_EXAMPLES=ON \
  -DSORVEX_BUILD_DOCS=ON >"$logs/configure.log" 2>&1; then
  cat "$logs/configure.log" >&2
  fail "configuring"
fi
if ! cmake --build "$build"; then
  fail "building"
fi
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"

# ---- 2. staging install ----------------------------------------------------
say "installing into $stage"
if ! cmake --install "$build" --prefix "$stage" >/dev/null; then
  fail "cmake --install"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in the cache"
for f in "$libdir/libsorvex.so.$version" "$libdir/libsorvex.so.1" "$libdir/libsorvex.so" "$libdir/libsorvex.a" \
  include/sorvex.h include/sorvex.hpp "$libdir/pkgconfig/sorvex.pc" "$libdir/cmake/Sorvex/SorvexConfig.cmake" \
  "$libdir/cmake/Sorvex/SorvexConfigVersion.cmake" "$libdir/cmake/Sorvex/SorvexTargets.cmake" \
  "$libdir/cmake/Sorvex/SorvexStaticTargets.cmake" share/doc/libsorvex-dev/README.md \
  bin/sorvex-inspect bin/sorvex-demo share/man/man1/sorvex-inspect.1.gz share/man/man1/sorvex-demo.1.gz \
  share/man/man3/sorvex.3.gz lib/python3/dist-packages/sorvex/__init__.py lib/python3/dist-packages/sorvex/py.typed; do
  [ -e "$stage/$f" ] || fail "the install lacks $f"
done
for p in "${sorvex_packages[@]}"; do
  for f in copyright changelog.Debian.gz; do
    [ -e "$stage/share/doc/$p/$f" ] || fail "the install lacks share/doc/$p/$f"
  done
done
# A manual page for every export, found by its name.
for name in $(grep -o 'Sorvex_[A-Za-z]*(' "$root/include/sorvex.h" | tr -d '(' | sort -u); do
  page=$stage/share/man/man3/$name.3.gz
  [ -e "$page" ] && zcat "$page" >/dev/null 2>&1 || fail "no manual page for $name"
done
[ -f "$build/docs/html/index.html" ] || fail "Doxygen wrote no HTML reference"
[ "$(readlink "$stage/$libdir/libsorvex.so")" = libsorvex.so.1 ] || fail "libsorvex.so does not link to libsorvex.so.1"
soname=$(readelf -d "$stage/$libdir/libsorvex.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libsorvex.so.1 ] || fail "soname is '$soname', expected libsorvex.so.1"
grep -q "^prefix=$stage\$" "$stage/$libdir/pkgconfig/sorvex.pc" || fail "sorvex.pc does not name the install prefix"

# Checks that a consumer program says OK and exits 0, and which library it
# was linked with: needs_shared=yes for libsorvex.so.1, no for libsorvex.a.
check_consumer() {
  local program=$1 needs_shared=$2
  local out rc=0
  out=$("$program" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ] || [ "$out" != OK ]; then
    echo "$out" >&2
    fail "$program exited $rc"
  fi
  local needed
  needed=$(readelf -d "$program" | grep -c 'NEEDED.*libsorvex\.so\.1' || true)
  if [ "$needs_shared" = yes ] && [ "$needed" -ne 1 ]; then
    fail "$program does not load libsorvex.so.1"
  fi
  if [ "$needs_shared" = no ] && [ "$needed" -ne 0 ]; then
    fail "$program loads libsorvex.so.1 although it linked the static library"
  fi
  say "$(basename "$(dirname "$program")")/$(basename "$program"): OK"
}

# Configures, builds and runs the CMake project examples/<example> in
# <folder>, linked with the shared or the static library (<variant>), with
# any further cmake arguments; its program is sorvex-<example>.
cmake_consumer() {
  local label=$1 example=$2 dir=$3 variant=$4
  shift 4
  local flag=OFF needs_shared=yes
  if [ "$variant" = static ]; then
    flag=ON
    needs_shared=no
  fi
  if ! cmake -S "$root/examples/$example" -B "$dir" -G Ninja -DSORVEX_CONSUMER_STATIC=$flag "$@" >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" >>"$dir.log" 2>&1; then
    cat "$dir.log" >&2
    fail "building $label, $variant"
  fi
  check_consumer "$dir/sorvex-$example" "$needs_shared"
}

# Builds and runs the consumer variants into $consumers/$1; the caller
# sets PKG_CONFIG_PATH, CMAKE_PREFIX_PATH and LD_LIBRARY_PATH as needed.
build_consumers() {
  local out=$consumers/$1
  mkdir -p "$out/c-shared" "$out/c-static"
  local variant
  if ! make -s -C "$root/examples/consumer-c" OUT="$out/c-shared"; then
    fail "building the C consumer ($1, shared)"
  fi
  check_consumer "$out/c-shared/sorvex-consumer-c" yes
  if ! make -s -C "$root/examples/consumer-c" OUT="$out/c-static" STATIC=1; then
    fail "building the C consumer ($1, static)"
  fi
  check_consumer "$out/c-static/sorvex-consumer-c" no
  for variant in shared static; do
    # A project that enables C only: the static target brings the C++ runtime.
    cmake_consumer "the C consumer with CMake ($1)" consumer-c "$out/cmake-c-$variant" "$variant"
    cmake_consumer "the C++ consumer ($1)" consumer-cpp "$out/cpp-$variant" "$variant"
  done
  # The C++ interface (sorvex.hpp) through the CMake package, as C++17 and
  # C++20, with the shared and the static library: the header's sorvex::
  # names must not meet any of the archive's.
  local standard
  for standard in 17 20; do
    for variant in shared static; do
      cmake_consumer "the sorvex.hpp consumer ($1, C++$standard)" consumer-hpp "$out/hpp-$standard-$variant" \
        "$variant" -DCMAKE_CXX_STANDARD=$standard
    done
  done
}

say "consumers against the staging install"
PKG_CONFIG_PATH=$stage/$libdir/pkgconfig CMAKE_PREFIX_PATH=$stage LD_LIBRARY_PATH=$stage/$libdir \
  build_consumers staged

# The known-answer packages and keys as files, for the sorvex-inspect cases.
if ! g++ -std=c++20 -O1 -I "$root/tests" -o "$build/inspect-fixtures" "$root/tools/inspect/tests/write_fixtures.cpp"; then
  fail "building the fixture writer"
fi
say "sorvex-inspect cases with the staged tool"
if ! LD_LIBRARY_PATH=$stage/$libdir bash "$root/tools/inspect/tests/inspect_test.sh" "$stage/bin/sorvex-inspect" \
  "$build/inspect-fixtures" "$build/inspect-cases"; then
  fail "sorvex-inspect cases (staged)"
fi

# ---- 3. Debian packages ----------------------------------------------------
say "building the Debian packages"
if ! (cd "$build" && cpack -G DEB -B "$packages" >"$logs/cpack.log" 2>&1); then
  cat "$logs/cpack.log" >&2
  fail "cpack"
fi
debs=()
for p in "${sorvex_packages[@]}"; do
  deb=$(ls "$packages/${p}_"*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "cpack made no package $p"
  debs+=("$deb")
done
say "lintian"
# lintian refuses nothing as root but says it would rather not run so.
if ! lintian --display-info --fail-on error,warning "${debs[@]}" >"$logs/lintian.log" 2>&1; then
  cat "$logs/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
for tag in hardening-no-relro hardening-no-bindnow hardening-no-fortify-functions hardening-no-pie \
  no-symbols-control-file; do
  if grep -q ": $tag" "$logs/lintian.log"; then
    grep ": $tag" "$logs/lintian.log" >&2
    fail "lintian: $tag"
  fi
done
say "lintian: no errors or warnings; $(grep -c '^I: ' "$logs/lintian.log" || true) notes in $logs/lintian.log"
# The symbols file is the one the repository records (tools/ci/abi-check.sh checks it).
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./symbols | cmp -s - "$root/packaging/debian/libsorvex1.symbols" ||
  fail "libsorvex1's symbols file is not packaging/debian/libsorvex1.symbols"
runtime_depends=$(dpkg-deb -f "${debs[0]}" Depends)
# The packages ship the OpenSSL build: the crypto library is libssl3's.
grep -q 'libssl3' <<<"$runtime_depends" || fail "libsorvex1 does not depend on libssl3: $runtime_depends"
if grep -q 'libmbedcrypto' <<<"$runtime_depends"; then fail "libsorvex1 still depends on mbed TLS: $runtime_depends"; fi
say "libsorvex1 depends on: $runtime_depends"

installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    echo "install-check: purging ${sorvex_packages[*]}" >&2
    apt_get purge "${sorvex_packages[@]}" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

say "installing ${debs[*]##*/}"
installed=1
if ! apt_get install "${debs[@]}" >"$logs/apt.log" 2>&1; then
  cat "$logs/apt.log" >&2
  fail "apt-get install of the packages"
fi
for p in "${sorvex_packages[@]}"; do
  package_installed "$p" || fail "$p is not installed after apt-get install"
done

say "consumers against the system install"
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
build_consumers system
resolved=$(ldd "$consumers/system/c-shared/sorvex-consumer-c" | sed -n 's/.*libsorvex\.so\.1 => \([^ ]*\).*/\1/p')
# /lib is /usr/lib on a merged-/usr system: compare the files, not the names.
[ -n "$resolved" ] && [ "$(readlink -f "$resolved")" = "$(readlink -f "/usr/$libdir/libsorvex.so.1")" ] ||
  fail "the system consumer loads '$resolved', not /usr/$libdir/libsorvex.so.1"

# The Python package as installed, with the library the system's loader finds.
say "the Python package's tests against the system install"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
module=$(cd / && "$python" -c 'import sorvex; print(sorvex.__file__, sorvex.library.path)')
[ "$module" = "/usr/lib/python3/dist-packages/sorvex/__init__.py libsorvex.so.1" ] ||
  fail "python3 imports sorvex as '$module', not the installed package with libsorvex.so.1"
demo_env=()
[ -x "$build/examples/demo/sorvex-demo" ] && demo_env=(SORVEX_DEMO="$build/examples/demo/sorvex-demo")
rc=0
(cd "$build" && env -u SORVEX_LIBRARY SORVEX_PYTHON_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 "${demo_env[@]}" \
  "$python" -m pytest -q -p no:cacheprovider "$root/python/tests") >"$logs/pytest.log" 2>&1 || rc=$?
tail -n 1 "$logs/pytest.log"
if [ "$rc" -ne 0 ]; then
  cat "$logs/pytest.log" >&2
  fail "the Python package's tests against the system install (pytest exit $rc)"
fi

say "sorvex-inspect cases with the installed tool"
[ -x /usr/bin/sorvex-inspect ] || fail "/usr/bin/sorvex-inspect is not installed"
if ! bash "$root/tools/inspect/tests/inspect_test.sh" /usr/bin/sorvex-inspect "$build/inspect-fixtures" \
  "$build/inspect-cases"; then
  fail "sorvex-inspect cases"
fi

# The demo host's packages (--save-packages DIR): every *.pkg decodes and,
# with the master-key.hex and session-key.hex the client writes beside them,
# verifies (data packages with either tag key, since the demo may switch its
# Sessions to session key tags), while every *.forged (the tampered package)
# fails the tag check with both.
demo=/usr/bin/sorvex-demo
if [ -x "$demo" ]; then
  say "inspecting the demo host's packages"
  saved=$build/demo-packages
  rm -rf "$saved"
  mkdir -p "$saved"
  if ! "$demo" --save-packages "$saved" >"$logs/demo.log" 2>&1; then
    cat "$logs/demo.log" >&2
    fail "the demo host"
  fi
  shopt -s nullglob
  pkgs=("$saved"/*.pkg)
  forged=("$saved"/*.forged)
  shopt -u nullglob
  [ ${#pkgs[@]} -gt 0 ] || fail "the demo saved no packages"
  for key_file in master-key.hex session-key.hex; do
    [ -f "$saved/$key_file" ] || fail "the demo saved no $key_file"
  done
  keys=(--master-key "$(tr -d ' \n' <"$saved/master-key.hex")" --session-key "$(tr -d ' \n' <"$saved/session-key.hex")")
  for pkg in "${pkgs[@]}"; do
    rc=0
    /usr/bin/sorvex-inspect --file "$pkg" "${keys[@]}" >"$pkg.txt" 2>&1 || rc=$?
    if [ "$rc" -eq 3 ]; then
      rc=0
      /usr/bin/sorvex-inspect --file "$pkg" "${keys[@]}" --session-key-tags >"$pkg.txt" 2>&1 || rc=$?
    fi
    if [ "$rc" -ne 0 ]; then
      cat "$pkg.txt" >&2
      fail "sorvex-inspect exits $rc on the demo's $(basename "$pkg")"
    fi
  done
  for pkg in "${forged[@]}"; do
    for tags in master session; do
      tag_option=()
      [ "$tags" = master ] || tag_option=(--session-key-tags)
      rc=0
      /usr/bin/sorvex-inspect --file "$pkg" "${keys[@]}" "${tag_option[@]}" >"$pkg.$tags.txt" 2>&1 || rc=$?
      if [ "$rc" -ne 3 ]; then
        cat "$pkg.$tags.txt" >&2
        fail "sorvex-inspect exits $rc on the demo's forged $(basename "$pkg") with $tags key tags, expected 3"
      fi
    done
  done
  say "${#pkgs[@]} demo packages decoded and verified, ${#forged[@]} forged refused"
else
  fail "sorvex-tools did not install $demo"
fi

# ---- 4. leave the machine as it was ------------------------------------------
say "purging ${sorvex_packages[*]}"
if ! apt_get purge "${sorvex_packages[@]}" >/dev/null; then
  fail "apt-get purge"
fi
installed=0
for p in "${sorvex_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    "" | *not-installed) ;;
    *) fail "$p is still known to dpkg: $status" ;;
  esac
done
[ ! -e "/usr/$libdir/libsorvex.so.1" ] || fail "libsorvex.so.1 is still in /usr/$libdir"
[ ! -e /usr/lib/python3/dist-packages/sorvex ] || fail "/usr/lib/python3/dist-packages/sorvex is still there"
say "all checks passed"
