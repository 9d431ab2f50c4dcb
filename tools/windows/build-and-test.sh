#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds sorvex.dll for 64-bit Windows (clang 14 and lld 14 on mingw-w64's
# headers and runtime, with a PDB and control-flow guard) and runs the whole
# test suite under Wine, in one command:
#
#   tools/windows/build-and-test.sh [--build-dir DIR] [--source-dir DIR]
#                                   [--jobs N] [--timeout SECONDS]
#                                   [-- extra cmake configure arguments]
#
# Stages: install what is missing (apt), fetch Debian's mbed TLS source
# package and cross-build it (for the tests that compare the two backends), cross-build a static libcrypto from Debian's OpenSSL source
# (tools/windows/build-openssl.sh, cached outside the build folder: the DLL
# holds it), configure and build the project, build the
# native interop tool, start Wine, run ctest (with the link test of the MSVC
# import library), cross the packages of the two builds (Windows writes,
# Linux reads, and the reverse, with the Linux build of both backends), run
# one short pass of the DLL / Linux benchmark, pack the archive for Windows
# users (sorvex-<version>-win64.zip, see pack_archive below) and test its
# CMake package. Everything else it downloads or builds stays in the build
# folder (default: build-windows/ in the project root), and a second run
# reuses it.
set -euo pipefail

readonly MBEDTLS_ORIG=mbedtls_2.28.3.orig.tar.gz
readonly MBEDTLS_ORIG_SHA256=3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d
readonly TRIPLE=x86_64-w64-mingw32
readonly WINE64=/usr/lib/wine/wine64

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool_root=$(cd "$here/../.." && pwd)
toolchain=$tool_root/cmake/mingw-w64-x86_64.cmake
source "$tool_root/tools/lib/deps.sh"

source_dir=$tool_root
build_dir=
jobs=$(nproc)
timeout=${SORVEX_CTEST_TIMEOUT:-600}
cmake_extra=()

usage() {
  # The comment block at the top of this file, without the licence line.
  awk 'NR == 1 { next } !/^#/ { exit } /SPDX-License-Identifier/ { next } { sub(/^# ?/, ""); print }' \
    "${BASH_SOURCE[0]}"
}

die() {
  echo "build-and-test.sh: $*" >&2
  exit 1
}

while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) [[ $# -ge 2 ]] || die "--build-dir needs a value"; build_dir=$2; shift 2 ;;
    --source-dir) [[ $# -ge 2 ]] || die "--source-dir needs a value"; source_dir=$2; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || die "--jobs needs a value"; jobs=$2; shift 2 ;;
    --timeout) [[ $# -ge 2 ]] || die "--timeout needs a value"; timeout=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; cmake_extra=("$@"); break ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done

[[ -f "$source_dir/CMakeLists.txt" ]] || die "no CMakeLists.txt in $source_dir"
source_dir=$(cd "$source_dir" && pwd)
build_dir=${build_dir:-$source_dir/build-windows}
mkdir -p "$build_dir" || die "cannot create $build_dir"
build_dir=$(cd "$build_dir" && pwd)

readonly deps_dir=$build_dir/deps
readonly mbedtls_prefix=$deps_dir/mbedtls-prefix
export WINEPREFIX=$build_dir/wine-prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all,err+module}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

# Each stage is a plain function call (never inside `if` or `||`, where bash
# would ignore set -e); every command whose status matters is checked.
stage() {
  local name=$1 start ms
  shift
  echo "== $name"
  start=$(date +%s%N)
  "$@"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf '== %s: %d.%d s\n' "$name" $((ms / 1000)) $((ms % 1000 / 100))
}

wineserver_bin() {
  if command -v wineserver >/dev/null; then
    command -v wineserver
  else
    echo /usr/lib/wine/wineserver64
  fi
}

# --- 1. Tools ---------------------------------------------------------------

install_missing() {
  # The native build of the interop tool needs a Linux compiler, mbed TLS
  # and GoogleTest beside the cross tools and Wine; clang-14 and lld-14
  # compile and link the DLL, its tools and tests (and the MSVC-style test
  # programs); llvm-14 gives llvm-dlltool for sorvex.lib, llvm-readobj and
  # llvm-pdbutil for the PDB and CFG checks (and clang-cl, llvm-rc, llvm-mt
  # the CMake package's MSVC-style host); make and perl build OpenSSL.
  sorvex_require_packages mingw-w64 wine64 wine googletest libgtest-dev llvm-14 clang-14 lld-14 make perl \
    "${SORVEX_BUILD_PACKAGES[@]}" || die "could not install the tools"
}

# --- 2. mbed TLS source -----------------------------------------------------

sha256_ok() {
  [[ -f "$1" ]] && [[ "$(sha256sum "$1" | cut -d' ' -f1)" == "$2" ]]
}

# mbed TLS serves the tests that compare the two backends; the DLL and the
# tools hold OpenSSL.
fetch_mbedtls() {
  local tarball=$deps_dir/$MBEDTLS_ORIG
  if sha256_ok "$tarball" $MBEDTLS_ORIG_SHA256; then
    echo "cached: $tarball"
    return
  fi
  source "$here/debian-source.sh"
  debian_source_open "$deps_dir/apt" bookworm || die "cannot read Debian's source lists"
  local rc=0
  debian_source_get "$deps_dir" mbedtls || rc=$?
  debian_source_close
  [[ $rc -eq 0 ]] || die "downloading Debian's mbed TLS source failed (apt-get exit code $rc)"
  [[ -f $tarball ]] || die "apt-get source did not deliver $MBEDTLS_ORIG"
  sha256_ok "$tarball" $MBEDTLS_ORIG_SHA256 \
    || die "$MBEDTLS_ORIG: sha256 mismatch (want $MBEDTLS_ORIG_SHA256)"
  echo "fetched: $tarball (sha256 ok)"
}

# --- 2b. OpenSSL, cross-built (cached outside the build folder) -------------

openssl_prefix=
openssl_version=
openssl_debian_version=
build_openssl() {
  local env_file=$deps_dir/openssl.env
  rm -f "$env_file"
  bash "$here/build-openssl.sh" --work-dir "$deps_dir/openssl" --out "$env_file" --jobs "$jobs" \
    || die "building OpenSSL for Windows failed"
  openssl_prefix=$(sed -n 's/^prefix=//p' "$env_file")
  openssl_version=$(sed -n 's/^version=//p' "$env_file")
  openssl_debian_version=$(sed -n 's/^debian_version=//p' "$env_file")
  [[ -f $openssl_prefix/lib/libcrypto.a ]] || die "no libcrypto.a in '$openssl_prefix'"
}

# --- 3. mbed TLS, cross-built -----------------------------------------------

build_mbedtls() {
  local options=(
    -DCMAKE_BUILD_TYPE=Release
    -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
    -DMBEDTLS_FATAL_WARNINGS=OFF -DGEN_FILES=OFF)
  # Rebuilt when the source, the toolchain file or the options change.
  local stamp_want stamp=$mbedtls_prefix/.sorvex-stamp
  stamp_want="$MBEDTLS_ORIG_SHA256 $(sha256sum "$toolchain" | cut -d' ' -f1) no-self-test ${options[*]}"
  if [[ -f $stamp && "$(cat "$stamp")" == "$stamp_want" && -f $mbedtls_prefix/lib/libmbedcrypto.a ]]; then
    echo "cached: $mbedtls_prefix"
    return
  fi
  local src_root=$deps_dir/mbedtls-src build=$deps_dir/mbedtls-build
  rm -rf "$src_root" "$build" "$mbedtls_prefix"
  mkdir -p "$src_root"
  tar -xzf "$deps_dir/$MBEDTLS_ORIG" -C "$src_root" || die "cannot unpack $MBEDTLS_ORIG"
  local src
  src=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [[ -f $src/include/mbedtls/config.h ]] || die "unexpected layout of $MBEDTLS_ORIG"
  # The self-test counters of the curve code are global and written by every
  # thread without a lock; the library never runs mbed TLS's self tests.
  sed -i 's|^#define MBEDTLS_SELF_TEST$|/* #define MBEDTLS_SELF_TEST */|' "$src/include/mbedtls/config.h" \
    || die "cannot edit the mbed TLS configuration"
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$mbedtls_prefix" "${options[@]}" \
    >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; die "configuring mbed TLS failed"; }
  cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 \
    || { tail -n 50 "$build.build.log" >&2; die "building mbed TLS failed"; }
  cmake --install "$build" >/dev/null || die "installing mbed TLS failed"
  [[ -f $mbedtls_prefix/lib/libmbedcrypto.a ]] || die "no libmbedcrypto.a in $mbedtls_prefix"
  echo "$stamp_want" >"$stamp"
  echo "built: $mbedtls_prefix"
}

# --- 4. The project ---------------------------------------------------------

configure_project() {
  cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSORVEX_MINGW_COMPILER=clang \
    "-DSORVEX_MINGW_PREFIX=$mbedtls_prefix;$openssl_prefix" \
    -DOPENSSL_ROOT_DIR="$openssl_prefix" \
    "-DSORVEX_BACKEND_VERSION_TEXT=OpenSSL $openssl_version, Debian source $openssl_debian_version, static" \
    -DSORVEX_DLLTOOL=/usr/bin/llvm-dlltool-14 \
    -DSORVEX_CLANG=/usr/bin/clang-14 -DSORVEX_LLD_LINK=/usr/bin/lld-link-14 \
    "${cmake_extra[@]}" || die "configuring the project failed"
}

build_project() {
  cmake --build "$build_dir" -j "$jobs" || die "building the project failed"
}

# The Linux side of the interop step: the same sources built natively in
# folders of their own, one per backend (OpenSSL in native/, which the
# benchmark uses too; mbed TLS in native-mbedtls/), only the library and
# the interop tool.
readonly native_dir=$build_dir/native
readonly native_backends=(openssl:$native_dir mbedtls:$build_dir/native-mbedtls)
build_native_tool() {
  local entry backend dir
  for entry in "${native_backends[@]}"; do
    backend=${entry%%:*} dir=${entry#*:}
    cmake -S "$source_dir" -B "$dir" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=ON -DSORVEX_CRYPTO="$backend" \
      -DSORVEX_BUILD_EXAMPLES=OFF -DSORVEX_BUILD_TOOLS=OFF \
      >"$dir.configure.log" 2>&1 \
      || { cat "$dir.configure.log" >&2; die "configuring the native $backend build failed"; }
    cmake --build "$dir" -j "$jobs" --target sorvex_interop_tool \
      || die "building the native interop tool ($backend) failed"
  done
}

# --- 5. Wine and the tests --------------------------------------------------

wine_started=0
stop_wine() {
  if [[ $wine_started -eq 1 ]]; then
    "$(wineserver_bin)" -k 2>/dev/null || true
    "$(wineserver_bin)" -w 2>/dev/null || true
    wine_started=0
  fi
}
trap stop_wine EXIT

# A fresh prefix and a persistent, warmed-up server: without a server every
# program waits seconds for Wine's service processes, and a server that was
# not warmed up hangs the first test.
start_wine() {
  # A server left over from an interrupted run still holds the old prefix.
  "$(wineserver_bin)" -k 2>/dev/null || true
  "$(wineserver_bin)" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX" || die "cannot create $WINEPREFIX"
  "$(wineserver_bin)" -p || die "wineserver -p failed"
  wine_started=1
  # wineboot reports harmless gaps of a 64-bit-only Wine (no 32-bit
  # rundll32): keep its chatter in a log unless it fails.
  local log=$build_dir/wineboot.log
  wineboot --init </dev/null >"$log" 2>&1 || { cat "$log" >&2; die "wineboot --init failed"; }
}

# Wine keeps running for the interop step.
run_tests() {
  local rc=0
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
    --timeout "$timeout" -j "$jobs" || rc=$?
  [[ $rc -eq 0 ]] || die "tests failed (ctest exit code $rc)"
}

# --- 6. Interoperability ----------------------------------------------------

# Packages written by sorvex.dll must open in libsorvex.so and the reverse.
# The Windows tool gets folders relative to its working directory, which
# Wine maps to the same place.
run_interop() {
  local windows_tool=$build_dir/bin/sorvex_interop_tool.exe
  local wine_run=$tool_root/tools/windows/wine-run.sh
  [[ -f $windows_tool ]] || die "$windows_tool not built"
  local entry backend linux_tool dir rc=0
  for entry in "${native_backends[@]}"; do
    backend=${entry%%:*}
    linux_tool=${entry#*:}/tests/interop/sorvex_interop_tool
    dir=$build_dir/interop-$backend
    [[ -x $linux_tool ]] || die "$linux_tool not built"
    rm -rf "$dir"
    mkdir -p "$dir" || die "cannot create $dir"

    echo "-- Windows writes, Linux ($backend) reads"
    (cd "$dir" && "$wine_run" "$windows_tool" write from-windows) || rc=$?
    [[ $rc -eq 0 ]] || die "the Windows tool could not write its packages (exit code $rc)"
    "$linux_tool" read "$dir/from-windows" || rc=$?
    [[ $rc -eq 0 ]] || die "packages of the Windows build do not open in the Linux $backend build (exit code $rc)"

    echo "-- Linux ($backend) writes, Windows reads"
    "$linux_tool" write "$dir/from-linux" || rc=$?
    [[ $rc -eq 0 ]] || die "the Linux $backend tool could not write its packages (exit code $rc)"
    (cd "$dir" && "$wine_run" "$windows_tool" read from-linux) || rc=$?
    [[ $rc -eq 0 ]] || die "packages of the Linux $backend build do not open in the Windows build (exit code $rc)"
  done
  stop_wine
}

# One short pass of the DLL / Linux comparison, so that a benchmark that
# stops working fails here; its figures are only a glance (the table to
# quote comes from tools/windows/bench-dll.sh on a quiet machine).
run_bench() {
  bash "$here/bench-dll.sh" --build-dir "$build_dir" --rounds 1 --ms 20 || die "the DLL benchmark failed"
}

# --- 7. The archive for Windows users ---------------------------------------

# One top-level folder, sorvex-<version>-win64/, with: the DLL, its PDB and
# its tools (bin/), both import libraries, the .def file and the CMake
# package (lib/), the headers, the licence, the third-party notices of
# everything linked into the programs, a Windows quick start as README.md,
# and SHA256SUMS over every other file.
readonly archive_files=(bin/sorvex.dll bin/sorvex.pdb bin/sorvex-inspect.exe bin/sorvex-key.exe lib/sorvex.lib lib/libsorvex.dll.a
  lib/sorvex.def lib/cmake/Sorvex/SorvexConfig.cmake include/sorvex.h include/sorvex.hpp
  LICENSE THIRD-PARTY-NOTICES.txt README.md SHA256SUMS)
# Copyright files of what the static link puts into sorvex.dll and the
# programs besides OpenSSL: the mingw-w64 runtime and winpthreads, and GCC's
# runtime libraries (libgcc, libstdc++, libssp; GPL with the GCC Runtime
# Library Exception).
readonly runtime_notices=(
  "mingw-w64 runtime and winpthreads:/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "GCC runtime libraries (libgcc, libstdc++, libssp):/usr/share/doc/gcc-mingw-w64-base/copyright")

write_notices() {
  local file=$1 entry title path
  {
    echo "Third-party software in sorvex.dll and the programs of this archive"
    echo "===================================================================="
    echo
    echo "OpenSSL $openssl_version (libcrypto, linked statically; Debian source $openssl_debian_version)"
    echo "Apache License 2.0"
    echo "--------------------------------------------------------------------"
    cat "$openssl_prefix/licenses/OpenSSL-LICENSE.txt"
    for entry in "${runtime_notices[@]}"; do
      title=${entry%%:*} path=${entry#*:}
      [[ -f $path ]] || die "no $path for the notices of the $title"
      echo
      echo "$title"
      echo "--------------------------------------------------------------------"
      cat "$path"
    done
  } >"$file"
}

pack_archive() {
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
  [[ -n $version ]] || die "no project version in $build_dir/CMakeCache.txt"
  local out=$build_dir/packages name=sorvex-$version-win64
  local stage=$out/stage/$name component
  rm -rf "$out"
  mkdir -p "$stage" || die "cannot create $stage"
  for component in runtime development tools; do
    cmake --install "$build_dir" --prefix "$stage" --component "$component" --strip >/dev/null \
      || die "installing the $component component failed"
  done
  # The DLL's PDB beside it, where a Windows debugger looks first. --strip
  # took only the DWARF of the GCC-built runtime pieces: the staged DLL
  # must still name this PDB and carry its GUID, and keep its control-flow
  # guard.
  cp "$build_dir/bin/sorvex.pdb" "$stage/bin/" || die "no sorvex.pdb in $build_dir/bin"
  bash "$here/check-pdb.sh" "$stage/bin/sorvex.dll" "$stage/bin/sorvex.pdb" \
    || die "the staged sorvex.dll does not match sorvex.pdb"
  bash "$here/check-cfguard.sh" "$stage/bin/sorvex.dll" \
    || die "the staged sorvex.dll lost its control-flow guard"
  # The Windows quick start in place of the Linux README.
  cp "$source_dir/docs/windows-quickstart.md" "$stage/README.md" || die "no docs/windows-quickstart.md"
  write_notices "$stage/THIRD-PARTY-NOTICES.txt"
  (cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort \
    | xargs -d '\n' sha256sum >SHA256SUMS) || die "cannot write SHA256SUMS"
  local zip=$out/$name.zip
  (cd "$out/stage" && cmake -E tar cf "$zip" --format=zip "$name") || die "cannot write $zip"
  local listing f
  listing=$(cd "$out" && cmake -E tar tf "$zip") || die "cannot list $zip"
  if grep -qv "^$name/" <<<"$listing"; then
    die "$zip has entries outside $name/: $(grep -v "^$name/" <<<"$listing" | head -n 3 | tr '\n' ' ')"
  fi
  for f in "${archive_files[@]}"; do
    grep -qx "$name/$f" <<<"$listing" || die "$zip lacks $f"
  done
  (cd "$stage" && sha256sum --quiet -c SHA256SUMS) || die "SHA256SUMS does not match the staged files"
  echo "packed: $zip"
  packed_zip=$zip
}

# find_package(Sorvex) from the unpacked archive, by an MSVC-style and a
# MinGW host (tools/windows/cmake-package-test.sh).
packed_zip=
test_package() {
  bash "$here/cmake-package-test.sh" "$packed_zip" "$build_dir/package-test" "$WINEPREFIX" \
    || die "the CMake package of the archive failed its test"
}

total_start=$(date +%s)
stage "tools" install_missing
mkdir -p "$deps_dir"
stage "mbed TLS source" fetch_mbedtls
stage "mbed TLS build" build_mbedtls
stage "OpenSSL build" build_openssl
stage "configure" configure_project
stage "build" build_project
stage "native interop tool" build_native_tool
stage "Wine prefix" start_wine
stage "tests" run_tests
stage "interop" run_interop
stage "benchmark" run_bench
stage "archive" pack_archive
stage "package test" test_package
echo "== all stages passed in $(( $(date +%s) - total_start )) s; DLL in $build_dir/bin"
