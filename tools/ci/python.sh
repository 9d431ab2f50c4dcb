#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package's tests: builds the library and the demo host, then
#  1. runs python/tests with Debian's python3 and pytest against the built
#     library (SORVEX_LIBRARY) and demo (SORVEX_DEMO);
#  2. checks the package and its tests with mypy --strict;
#  3. installs the package with pip from a copy of the source tree into a
#     fresh venv, without the network (--no-index, and Debian's setuptools
#     through --no-build-isolation), and runs the tests against that install.
# pytest's exit code 5 (no tests collected) counts as a failure, like every
# other non-zero code.
#   tools/ci/python.sh [BUILD_FOLDER]      (default build-python)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
stage=python
build=${1:-build-python}
source tools/lib/deps.sh
source tools/lib/pytest_stage.sh
if ! sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" python3 python3-pytest mypy python3-venv \
  python3-setuptools; then
  echo "python: installing the packages failed" >&2
  exit 1
fi
sorvex_build_targets sorvex sorvex-demo || exit 1
library="$PWD/$build/api/libsorvex.so.1"
demo="$PWD/$build/examples/demo/sorvex-demo"
sorvex_run_pytest python/tests SORVEX_LIBRARY="$library" SORVEX_DEMO="$demo" || exit 1

echo "python: mypy --strict"
if ! (cd python && /usr/bin/python3 -m mypy --strict --cache-dir "../$build/mypy-cache" sorvex tests); then
  echo "python: mypy --strict found errors" >&2
  exit 1
fi

echo "python: pip install into a venv"
venv="$PWD/$build/python-venv"
source_copy="$PWD/$build/python-source"
rm -rf "$venv" "$source_copy"
mkdir -p "$source_copy"
# pip builds in the folder it is given: a copy keeps build/ and *.egg-info
# out of the source tree.
cp -r python/pyproject.toml python/sorvex "$source_copy/"
if ! /usr/bin/python3 -m venv --system-site-packages "$venv" ||
  ! "$venv/bin/python" -m pip install -q --no-index --no-build-isolation --no-deps "$source_copy"; then
  echo "python: pip install from the source tree failed" >&2
  exit 1
fi
where=$(cd / && SORVEX_LIBRARY="$library" "$venv/bin/python" -c 'import sorvex; print(sorvex.__file__)')
case "$where" in
  "$venv"/*) ;;
  *)
    echo "python: the venv imports sorvex from $where, not from its own install" >&2
    exit 1
    ;;
esac
rc=0
(cd "$build" && SORVEX_PYTHON_INSTALLED=1 SORVEX_LIBRARY="$library" SORVEX_DEMO="$demo" PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -p no:cacheprovider -q "$root/python/tests") || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "python: the tests against the pip install failed (pytest exit $rc)" >&2
  exit 1
fi
echo "python: all checks passed"
