# SPDX-License-Identifier: Apache-2.0
# The ctypes declarations against sorvex.h: every export is declared, with as
# many arguments as its prototype, a pointer wherever the prototype has one,
# and the right result type; the result codes match the header's enum.
import ctypes
import re

import sorvex
from sorvex import _native

PROTOTYPE = re.compile(r"SORVEX_API\s+([\w\s\*]+?)\s*\b(Sorvex_\w+)\s*\(([^)]*)\)\s*;", re.S)
ENUM_ENTRY = re.compile(r"\b(Sorvex_(?:Ok|Err\w+))\s*=\s*(\d+)")


def prototypes(header_path):
    text = header_path.read_text()
    found = {}
    for result, name, params in PROTOTYPE.findall(text):
        params = " ".join(params.split())
        found[name] = (result.replace("SORVEX_NODISCARD", "").strip(), [] if params == "void" else params.split(","))
    return found


def declared(name):
    return _native.EXPORTS.get(name) or _native.OPTIONAL_EXPORTS.get(name)


def test_every_export_is_declared_and_nothing_else(header_path):
    found = set(prototypes(header_path))
    assert set(_native.EXPORTS) <= found
    assert found <= set(_native.EXPORTS) | set(_native.OPTIONAL_EXPORTS)


def test_each_declaration_follows_its_prototype(header_path):
    for name, (result, params) in prototypes(header_path).items():
        restype, argtypes = declared(name)
        assert len(argtypes) == len(params), name
        for param, argtype in zip(params, argtypes):
            if "Sorvex_Session" in param:
                assert argtype is ctypes.c_void_p, (name, param)
            elif "*" in param:
                assert argtype is ctypes.c_char_p or issubclass(argtype, ctypes._Pointer), (name, param)
            else:
                width = {"uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32}
                assert argtype is width[param.split()[0]], (name, param)
        expected = {"void": None, "uint32_t": ctypes.c_uint32, "Sorvex_Session": ctypes.c_void_p}[result]
        assert restype is expected, name
        # and the loaded functions carry them
        function = getattr(sorvex.library.native, name)
        assert function.restype is restype and list(function.argtypes) == argtypes, name


def test_result_codes_match_the_header(header_path):
    header = {name: int(value) for name, value in ENUM_ENTRY.findall(header_path.read_text())}
    ours = {code.c_name: int(code) for code in sorvex.ResultCode}
    # 31 comes with the hardened profile, which a header may not have yet.
    if "Sorvex_SetSessionProfile" not in prototypes(header_path):
        del ours["Sorvex_ErrProfileRequired"]
    assert ours == header
    messages = [code.message for code in sorvex.ResultCode]
    assert len(set(messages)) == len(messages) and all(messages)
