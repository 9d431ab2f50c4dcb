# SPDX-License-Identifier: Apache-2.0
# Test set-up: the sorvex package from this source tree (unless
# SORVEX_PYTHON_INSTALLED=1 asks for the installed one), the library named by
# SORVEX_LIBRARY (else the installed libsorvex.so.1), and a fresh library
# state around every test that asks for `lib`.
import os
import pathlib
import sys

from typing import Iterator

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if os.environ.get("SORVEX_PYTHON_INSTALLED") != "1":
    sys.path.insert(0, str(ROOT / "python"))

import sorvex  # noqa: E402


@pytest.fixture
def lib() -> Iterator[sorvex.Library]:
    """The process's library, initialised, in the client role, with the
    default replay window; ended after the test."""
    library = sorvex.library
    library.set_user_type(sorvex.UserType.CLIENT)
    library.set_packet_window_size(1)
    library.init(16)
    yield library
    try:
        library.fini()
    except sorvex.Error as e:  # a test that ended the library itself
        assert e.code == sorvex.ResultCode.NOT_INITED


@pytest.fixture
def header_path() -> pathlib.Path:
    return ROOT / "include" / "sorvex.h"
