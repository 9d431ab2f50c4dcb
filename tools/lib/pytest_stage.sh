# SPDX-License-Identifier: Apache-2.0
# What the pytest stages share. Source it after deps.sh; each function
# reports under the stage's name ($stage) and uses the build folder $build.

# Builds the named targets in $build. A folder that is configured already
# (build/ of tools/run-tests.sh in CI) is reused as it is; a new one is
# configured for the library and the demo host only.
sorvex_build_targets() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEX_BUILD_TESTS=OFF \
      -DSORVEX_BUILD_EXAMPLES=ON -DSORVEX_BUILD_TOOLS=OFF >/dev/null; then
      echo "$stage: configuring $build failed" >&2
      return 1
    fi
  fi
  if ! cmake --build "$build" --target "$@"; then
    echo "$stage: building $* failed" >&2
    return 1
  fi
}

# Runs pytest on the folder $1 with the environment assignments after it,
# under Debian's interpreter, where pytest is installed, even when another
# python3 comes first on PATH. Returns pytest's exit code; 5 (no tests
# collected) is a failure like every other non-zero code.
sorvex_run_pytest() {
  local folder=$1
  shift
  local python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  local rc=0
  env "$@" PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -p no:cacheprovider -ra "$folder" || rc=$?
  case "$rc" in
    0) ;;
    5) echo "$stage: pytest collected no tests" >&2 ;;
    *) echo "$stage: pytest failed with exit code $rc" >&2 ;;
  esac
  return "$rc"
}
