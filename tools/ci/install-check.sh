#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Proves the install instead of assuming it:
#  1. builds the library (shared and static), the tools, the demo and the
#     API reference (Doxygen, HTML and man3; any warning fails),
#  2. installs into a staging prefix in the build folder and builds and runs
#     the consumer examples against it (the C host through pkg-config and
#     through a C-only CMake project, the C++ hosts (sorvex.h and
#     sorvex.hpp) through find_package, each with the shared and the static
#     library), and runs the sorvex-inspect
#     and sorvex-key cases with the staged tools,
#  3. builds the Debian source package and the binaries with
#     dpkg-buildpackage -us -uc from a clean copy of the tree, and runs
#     lintian on the .changes (no error, no warning),
#  4. in a fresh chroot (debootstrap; the base system is cached outside the
#     clone, in SORVEX_CI_CACHE, /var/cache/sorvex-ci by default) installs the
#     packages with apt-get, builds and runs the C consumer against them,
#     runs the Python package's tests, sorvex-key, and the demo whose saved
#     packages sorvex-inspect must verify, then purges the packages and
#     checks that nothing of them is left.
# Runs as root in CI (debootstrap and chroot need it; sudo otherwise).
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
source tools/lib/deps.sh
# make: the C consumer; doxygen: the man3 pages of libsorvex-dev; openssl:
# the sorvex-key cases; debhelper, dh-python, dpkg-dev: the package build
# (debian/control's Build-Depends); lintian; debootstrap: the chroot.
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" gcc make doxygen openssl python3 \
  debhelper dh-python dpkg-dev lintian debootstrap; then
  fail "could not install the build packages"
fi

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
  bin/sorvex-inspect bin/sorvex-demo bin/sorvex-key share/man/man1/sorvex-inspect.1.gz \
  share/man/man1/sorvex-demo.1.gz share/man/man1/sorvex-key.1.gz \
  share/man/man3/sorvex.3.gz lib/python3/dist-packages/sorvex/__init__.py \
  lib/python3/dist-packages/sorvex/py.typed; do
  [ -e "$stage/$f" ] || fail "the install lacks $f"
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

say "sorvex-key cases with the staged tool"
if ! LD_LIBRARY_PATH=$stage/$libdir bash "$root/tools/key/tests/key_test.sh" "$stage/bin/sorvex-key" \
  "$build/key-cases" >"$logs/key-cases.log" 2>&1; then
  cat "$logs/key-cases.log" >&2
  fail "sorvex-key cases (staged)"
fi

# ---- 3. Debian packages ----------------------------------------------------
# A clean copy of the tree: the files git tracks and the new ones it does
# not ignore, without any build folder.
src=$packages/sorvex-$(sed -n '1s/^sorvex (\([^)]*\)).*/\1/p' "$root/debian/changelog")
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 -I{} sh -c '[ -e "{}" ] && printf "%s\0" "{}"' |
  tar --null -cf - -T -) | tar -xf - -C "$src" || fail "copying the tree into $src"
say "dpkg-buildpackage -us -uc in $src"
if ! (cd "$src" && dpkg-buildpackage -us -uc -j"$(nproc)" >"$logs/dpkg-buildpackage.log" 2>&1); then
  tail -n 60 "$logs/dpkg-buildpackage.log" >&2
  fail "dpkg-buildpackage"
fi
changes=$(ls "$packages"/sorvex_*.changes | head -n 1)
[ -n "$changes" ] || fail "dpkg-buildpackage made no .changes"
for f in "$packages"/sorvex_*.dsc "$packages"/sorvex_*.tar.xz; do
  [ -e "$f" ] || fail "dpkg-buildpackage made no source package"
done
debs=()
for p in "${sorvex_packages[@]}" libsorvex1-dbgsym sorvex-tools-dbgsym; do
  deb=$(ls "$packages/${p}_"*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "dpkg-buildpackage made no package $p"
  case "$p" in *-dbgsym) ;; *) debs+=("$deb") ;; esac
done
say "lintian on $(basename "$changes")"
if ! lintian --display-info --fail-on error,warning "$changes" >"$logs/lintian.log" 2>&1; then
  cat "$logs/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
say "lintian: no errors or warnings; $(grep -c '^I: ' "$logs/lintian.log" || true) notes in $logs/lintian.log"
for p in libsorvex1 libsorvex-dev; do
  [ "$(dpkg-deb -f "$packages/${p}_"*.deb Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
# The symbols file is the one the repository records (tools/ci/abi-check.sh checks it).
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./symbols | cmp -s - "$root/debian/libsorvex1.symbols" ||
  fail "libsorvex1's symbols file is not debian/libsorvex1.symbols"
runtime_depends=$(dpkg-deb -f "${debs[0]}" Depends)
# The packages ship the OpenSSL build: the crypto library is libssl3's.
grep -q 'libssl3' <<<"$runtime_depends" || fail "libsorvex1 does not depend on libssl3: $runtime_depends"
tools_depends=$(dpkg-deb -f "$packages"/sorvex-tools_*.deb Depends)
# The tools need nothing the library does not.
if grep -q 'libmbedcrypto' <<<"$runtime_depends$tools_depends"; then
  fail "a package depends on mbed TLS: $runtime_depends; $tools_depends"
fi
say "libsorvex1 depends on: $runtime_depends; sorvex-tools on: $tools_depends"

# ---- 4. a fresh chroot: install, use, purge ----------------------------------
# The base system comes from the mirror this machine's apt uses.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(awk -v s="$suite" '/^URIs:/ {u=$2} /^Suites:/ {for (i = 2; i <= NF; i++) if ($i == s) {print u; exit}}' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk -v s="$suite" '$1 == "deb" && $3 == s {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$suite" ] && [ -n "$mirror" ] || fail "no apt mirror for '$suite' in /etc/apt"
cache=${SORVEX_CI_CACHE:-/var/cache/sorvex-ci}
base=$cache/$suite-minbase.tar
chroot_dir=$build/chroot
unmount() {
  if mountpoint -q "$chroot_dir/proc"; then "${sudo[@]}" umount "$chroot_dir/proc" || true; fi
}
trap unmount EXIT
unmount
"${sudo[@]}" rm -rf "$chroot_dir"
mkdir -p "$cache" "$chroot_dir"
if [ ! -s "$base" ]; then
  say "debootstrap $suite from $mirror (cached in $base)"
  if ! "${sudo[@]}" debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$logs/debootstrap.log" 2>&1; then
    tail -n 30 "$logs/debootstrap.log" >&2
    fail "debootstrap"
  fi
  "${sudo[@]}" tar -C "$chroot_dir" -cf "$base.part" . && mv "$base.part" "$base" || fail "caching $base"
else
  say "the $suite base system from $base"
  "${sudo[@]}" tar -C "$chroot_dir" -xf "$base" || fail "unpacking $base"
fi
"${sudo[@]}" cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
"${sudo[@]}" mount -t proc proc "$chroot_dir/proc" || fail "mounting /proc in the chroot"
in_chroot() { "${sudo[@]}" chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@" </dev/null; }
mkdir -p "$chroot_dir/tmp/debs" "$chroot_dir/tmp/src"
cp "${debs[@]}" "$chroot_dir/tmp/debs/"
cp -r "$root/examples/consumer-c" "$root/python" "$root/include" "$chroot_dir/tmp/src/"
mkdir -p "$chroot_dir/tmp/src/inspect" && cp "$root/tools/inspect/tests/inspect_test.sh" "$build/inspect-fixtures" \
  "$chroot_dir/tmp/src/inspect/"
say "installing ${debs[*]##*/} in the chroot"
if ! in_chroot apt-get -q update >"$logs/chroot-apt.log" 2>&1 ||
  ! in_chroot apt-get -y -q --no-install-recommends install $(printf '/tmp/debs/%s ' "${debs[@]##*/}") \
    gcc libc6-dev make python3-pytest >>"$logs/chroot-apt.log" 2>&1; then
  tail -n 30 "$logs/chroot-apt.log" >&2
  fail "apt-get install in the chroot"
fi
say "using the packages in the chroot"
# Everything below runs in the chroot; the first failing step fails the check.
cat >"$chroot_dir/tmp/use.sh" <<'USE'
set -euo pipefail
cd /tmp
make -s -C src/consumer-c OUT=/tmp/c-shared && [ "$(/tmp/c-shared/sorvex-consumer-c)" = OK ]
make -s -C src/consumer-c OUT=/tmp/c-static STATIC=1 && [ "$(/tmp/c-static/sorvex-consumer-c)" = OK ]
echo "consumer-c: OK (shared and static)"
sorvex-key --version
sorvex-key generate key.pem pub.pem
[ "$(stat -c %a key.pem)" = 600 ]
sorvex-key check key.pem pub.pem
[ "$(sorvex-key fingerprint key.pem)" = "$(sorvex-key fingerprint pub.pem)" ]
man -w sorvex-key >/dev/null 2>&1 || [ -e /usr/share/man/man1/sorvex-key.1.gz ]
python3 -c 'import sorvex; assert sorvex.library.path == "libsorvex.so.1", sorvex.library.path'
(cd /tmp && SORVEX_PYTHON_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 SORVEX_DEMO=/usr/bin/sorvex-demo \
  python3 -m pytest -q -p no:cacheprovider src/python/tests | tail -n 1)
bash src/inspect/inspect_test.sh /usr/bin/sorvex-inspect src/inspect/inspect-fixtures /tmp/inspect-cases | tail -n 1
rm -rf saved && sorvex-demo --hardened --save-packages saved >/dev/null
sorvex-demo --save-packages plain >/dev/null
keys="-m $(cat plain/master-key.hex) -s $(cat plain/session-key.hex)"
for pkg in plain/*.pkg; do
  sorvex-inspect --file "$pkg" $keys >/dev/null 2>&1 || sorvex-inspect --file "$pkg" $keys --session-key-tags >/dev/null
done
for pkg in plain/*.forged; do
  rc=0; sorvex-inspect --file "$pkg" $keys --session-key-tags >/dev/null 2>&1 || rc=$?; [ "$rc" -eq 3 ]
done
echo "sorvex-demo's packages: verified, the forged one refused"
ls /usr/lib/*/wireshark/plugins/sorvex.lua /usr/lib/*/wireshark/plugins/sorvex_crypto.lua >/dev/null
echo "the dissector and its crypto module are where Wireshark loads global Lua plugins"
USE
if ! in_chroot bash /tmp/use.sh >"$logs/chroot-use.log" 2>&1; then
  cat "$logs/chroot-use.log" >&2
  fail "using the packages in the chroot"
fi
sed 's/^/install-check:   /' "$logs/chroot-use.log"

say "purging ${sorvex_packages[*]} in the chroot"
if ! in_chroot apt-get -y -q purge "${sorvex_packages[@]}" >>"$logs/chroot-apt.log" 2>&1; then
  tail -n 30 "$logs/chroot-apt.log" >&2
  fail "apt-get purge in the chroot"
fi
for p in "${sorvex_packages[@]}"; do
  status=$(in_chroot dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    "" | *not-installed) ;;
    *) fail "$p is still known to dpkg in the chroot: $status" ;;
  esac
done
left=$(cd "$chroot_dir" && ls -d usr/lib/*/libsorvex* usr/bin/sorvex-* usr/lib/python3/dist-packages/sorvex \
  usr/share/doc/*sorvex* usr/share/man/man*/sorvex* usr/include/sorvex* 2>/dev/null || true)
[ -z "$left" ] || fail "left in the chroot after the purge: $left"
unmount
"${sudo[@]}" rm -rf "$chroot_dir"
say "all checks passed"
