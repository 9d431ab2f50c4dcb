# SPDX-License-Identifier: Apache-2.0
# Installs Debian packages that are missing, and nothing when all are there.
# Source it, then: sorvex_require_packages pkg... (returns 1 when it cannot
# install them). Root, or sudo without a password, is needed only when a
# package is missing. Reads nothing from standard input, and waits for an
# apt lock that another installer holds instead of failing at once.
sorvex_require_packages() {
  # Without dpkg there is no package database to ask: the build itself says
  # what is missing.
  if ! command -v dpkg-query >/dev/null; then
    return 0
  fi
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if ! command -v apt-get >/dev/null; then
    echo "missing ${missing[*]}, and there is no apt-get to install them" >&2
    return 1
  fi
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "installing ${missing[*]} needs root (or sudo)" >&2
      return 1
    fi
    as_root=(sudo -n)
  fi
  echo "installing: ${missing[*]}"
  local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  if ! "${apt[@]}" -qq update </dev/null; then
    echo "apt-get update failed" >&2
    return 1
  fi
  # Recommends would pull in far more than the build needs (for wine, a
  # whole graphics stack).
  if ! "${apt[@]}" -y -q install --no-install-recommends "${missing[@]}" </dev/null; then
    echo "apt-get install failed" >&2
    return 1
  fi
}

# What every build of the library needs.
# OpenSSL is the default backend; mbed TLS is the other one, which the tests
# and benchmarks compare it with, and the demo host uses. nettle gives the
# OpenSSL backend its SHA-256 before OpenSSL 3.5 (Debian 12 has 3.0), whose
# digest copies allocate.
SORVEX_BUILD_PACKAGES=(cmake ninja-build g++ libssl-dev libmbedtls-dev nettle-dev pkg-config)
