# SPDX-License-Identifier: Apache-2.0
# The dissector's tests import the capture writer beside sorvex.lua.
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
