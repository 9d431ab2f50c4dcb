#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds a static libcrypto for 64-bit Windows from Debian's OpenSSL
# source, fetched through apt (which verifies it), and keeps it in a cache
# outside the clone, keyed by the version and the configuration:
#
#   tools/windows/build-openssl.sh --work-dir DIR --out FILE [--jobs N]
#
# Writes to FILE the lines  prefix=<dir with include/ and lib/libcrypto.a>,
# version=<upstream version>, debian_version=<Debian source version>.
# Prefers the newest 3.5.x of trixie (and its security updates); falls back
# to bookworm's 3.0.x when no 3.5 source can be fetched, or when
# SORVEX_OPENSSL_SERIES=3.0 asks for it. The cache is
# $SORVEX_CACHE_DIR (default ${XDG_CACHE_HOME:-$HOME/.cache}/sorvex, or
# /var/cache/sorvex without a home);
# a fresh machine builds it once (about 6 minutes on 2 cores).
set -euo pipefail

readonly TRIPLE=x86_64-w64-mingw32
# Why each option is there:
#  no-shared no-module no-legacy no-engine no-tests no-apps no-docs: only the
#    static libcrypto, with nothing loaded from disk at run time;
#  no-autoload-config: no openssl.cnf is ever read;
#  no-pinshared: else libcrypto pins the module that holds it (sorvex.dll),
#    which then never unloads;
#  no-atexit: else its clean-up lands in the C runtime's process-wide exit
#    list and the process faults at exit after FreeLibrary (the DLL's own
#    entry point cleans up instead);
#  no-sock: drops WS2_32; no-winstore: drops CRYPT32;
#  -DOPENSSL_SYS_WIN_CORE: drops USER32;
#  -DUSE_BCRYPTGENRANDOM: OpenSSL turns it on only for MSVC; without it
#    every seeding goes through CryptAcquireContext (milliseconds a call).
readonly CONFIGURE_OPTIONS=(mingw64 "--cross-compile-prefix=$TRIPLE-"
  no-shared no-module no-legacy no-engine no-tests no-apps no-docs
  no-autoload-config no-pinshared no-atexit no-sock no-winstore
  -DOPENSSL_SYS_WIN_CORE -DUSE_BCRYPTGENRANDOM)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/debian-source.sh"

die() {
  echo "build-openssl.sh: $*" >&2
  exit 1
}

work_dir= out= jobs=$(nproc)
while [[ $# -gt 0 ]]; do
  case $1 in
    --work-dir) [[ $# -ge 2 ]] || die "--work-dir needs a value"; work_dir=$2; shift 2 ;;
    --out) [[ $# -ge 2 ]] || die "--out needs a value"; out=$2; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || die "--jobs needs a value"; jobs=$2; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ -n $work_dir && -n $out ]] || die "usage: build-openssl.sh --work-dir DIR --out FILE [--jobs N]"
mkdir -p "$work_dir"
work_dir=$(cd "$work_dir" && pwd)

if [[ -n ${SORVEX_CACHE_DIR:-} ]]; then
  cache=$SORVEX_CACHE_DIR
elif [[ -n ${XDG_CACHE_HOME:-} ]]; then
  cache=$XDG_CACHE_HOME/sorvex
elif [[ -n ${HOME:-} ]]; then
  cache=$HOME/.cache/sorvex
else
  cache=/var/cache/sorvex
fi
mkdir -p "$cache" || die "cannot create the cache $cache"
# The key: the options and the compiler, so that a change of either builds anew.
key=$( { printf '%s\n' "${CONFIGURE_OPTIONS[@]}"; "$TRIPLE-gcc-posix" --version | head -n 1; } \
  | sha256sum | cut -c1-12)

# One builder at a time per cache (several clones may share it).
exec 9>"$cache/.openssl-mingw64.lock"
flock 9

series=${SORVEX_OPENSSL_SERIES:-3.5}
case $series in
  3.5) releases=(trixie bookworm) ;;
  3.0) releases=(bookworm) ;;
  *) die "SORVEX_OPENSSL_SERIES must be 3.5 or 3.0, not $series" ;;
esac

debian_source_open "$work_dir/apt" "${releases[@]}" || die "cannot read Debian's source lists"
trap debian_source_close EXIT
mapfile -t versions < <(debian_source_versions openssl)
candidates=()
for s in "$series" 3.0; do
  for v in "${versions[@]}"; do
    [[ $v == "$s".* ]] && candidates+=("$v")
  done
done
[[ ${#candidates[@]} -gt 0 ]] || die "no OpenSSL 3.5 or 3.0 source in Debian's lists"

write_out() {
  printf 'prefix=%s\nversion=%s\ndebian_version=%s\n' "$1" "$2" "$3" >"$out"
  echo "libcrypto $2 (Debian source $3): $1"
}

build_one() {
  local debian_version=$1 upstream=${1%%-*} dest=$2
  local src_dir=$work_dir/src
  rm -rf "$src_dir"
  mkdir -p "$src_dir"
  debian_source_get "$src_dir" "openssl=$debian_version" >"$work_dir/fetch.log" 2>&1 || {
    echo "-- OpenSSL $debian_version could not be fetched (the mirror may have moved on):" >&2
    grep -E '^(E|W):' "$work_dir/fetch.log" >&2 || true
    return 1
  }
  local tarball=$src_dir/openssl_$upstream.orig.tar.gz
  [[ -f $tarball ]] || die "apt-get source delivered no $(basename "$tarball")"
  tar -xzf "$tarball" -C "$src_dir" || die "cannot unpack $tarball"
  local tree=$src_dir/openssl-$upstream
  [[ -x $tree/Configure ]] || die "unexpected layout of $tarball"
  local start=$SECONDS
  echo "-- building libcrypto $upstream for Windows (jobs: $jobs)"
  (cd "$tree" && CC=gcc-posix ./Configure "${CONFIGURE_OPTIONS[@]}") >"$work_dir/configure.log" 2>&1 \
    || { tail -n 30 "$work_dir/configure.log" >&2; die "configuring OpenSSL failed"; }
  (cd "$tree" && make -j "$jobs" build_generated && make -j "$jobs" libcrypto.a) >"$work_dir/make.log" 2>&1 \
    || { tail -n 30 "$work_dir/make.log" >&2; die "building libcrypto failed"; }
  local staging=$cache/.staging-$$
  rm -rf "$staging"
  mkdir -p "$staging/lib" "$staging/include" "$staging/licenses"
  cp "$tree/libcrypto.a" "$staging/lib/" && cp -r "$tree/include/openssl" "$staging/include/" \
    && cp "$tree/LICENSE.txt" "$staging/licenses/OpenSSL-LICENSE.txt" \
    || die "cannot copy libcrypto into $staging"
  printf '%s\n' "$debian_version" >"$staging/DEBIAN_VERSION"
  rm -rf "$dest"
  mv "$staging" "$dest" || die "cannot move libcrypto into $dest"
  rm -rf "$src_dir"
  echo "-- built in $((SECONDS - start)) s: $dest"
}

for v in "${candidates[@]}"; do
  upstream=${v%%-*}
  dest=$cache/openssl-$upstream-mingw64-$key
  if [[ -f $dest/lib/libcrypto.a && -f $dest/DEBIAN_VERSION ]]; then
    echo "cached: $dest"
    write_out "$dest" "$upstream" "$(cat "$dest/DEBIAN_VERSION")"
    exit 0
  fi
  if build_one "$v" "$dest"; then
    write_out "$dest" "$upstream" "$v"
    exit 0
  fi
done
die "no OpenSSL source could be fetched (tried: ${candidates[*]})"
