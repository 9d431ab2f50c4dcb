# SPDX-License-Identifier: Apache-2.0
# Fetches Debian source packages through apt, which checks them against the
# signed Sources lists. Sourced by the Windows build scripts:
#
#   debian_source_open DIR RELEASE...   a private apt configuration in DIR
#                                       reading deb-src entries of RELEASE
#                                       (bookworm, trixie, ...) and its
#                                       -updates and -security suites
#   debian_source_versions PACKAGE      the versions the lists hold, newest first
#   debian_source_get DEST PACKAGE=VERSION
#   debian_source_close                 removes the private configuration
#
# The entries are copies of the system's bookworm entries (same URIs,
# components and key) with the suite renamed, so no host name is written
# here. The system's sources, lists and locks are never touched.

debian_source_dir=
debian_source_apt=()

# The deb-src copy of the system's bookworm stanzas, suites renamed to $1.
debian_source_stanzas() {
  local release=$1 sources=/etc/apt/sources.list.d/debian.sources
  [[ -f $sources ]] || { echo "debian-source.sh: $sources not found" >&2; return 1; }
  awk -v release="$release" 'BEGIN { RS = ""; FS = "\n" }
    {
      keep = 0
      for (i = 1; i <= NF; i++)
        if ($i ~ /^Suites:/ && $i ~ / bookworm/) keep = 1
      if (!keep) next
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^#/) continue
        if ($i ~ /^Types:/) $i = "Types: deb-src"
        if ($i ~ /^Suites:/) gsub(/bookworm/, release, $i)
        print $i
      }
      print ""
      found = 1
    }
    END { if (!found) exit 1 }' "$sources"
}

debian_source_open() {
  local dir=$1 release
  shift
  rm -rf "$dir"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial" || return 1
  for release in "$@"; do
    debian_source_stanzas "$release" >"$dir/sources.list.d/sorvex-$release-src.sources" || {
      echo "debian-source.sh: no bookworm entry in the apt sources" >&2
      return 1
    }
  done
  debian_source_dir=$dir
  debian_source_apt=(-o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$dir/sources.list.d"
    -o Dir::State::Lists="$dir/lists"
    -o Dir::Cache="$dir/cache"
    -o APT::Sandbox::User=root)
  apt-get -q "${debian_source_apt[@]}" update >"$dir/update.log" 2>&1 || {
    cat "$dir/update.log" >&2
    echo "debian-source.sh: apt-get update of the source lists failed" >&2
    return 1
  }
}

debian_source_versions() {
  apt-cache "${debian_source_apt[@]}" showsrc "$1" 2>/dev/null \
    | awk '/^Version:/ { print $2 }' | sort -u | sort -rV
}

# apt-get source --download-only; 1 when the mirror lacks a file (which
# happens after a security update has replaced a version).
debian_source_get() {
  local dest=$1 wanted=$2
  (cd "$dest" && apt-get -q "${debian_source_apt[@]}" source --download-only "$wanted")
}

debian_source_close() {
  [[ -n $debian_source_dir ]] && rm -rf "$debian_source_dir"
  debian_source_dir=
  debian_source_apt=()
}
