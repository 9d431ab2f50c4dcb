# SPDX-License-Identifier: Apache-2.0
# The ctypes declarations against sorvex.h: every export is declared, with as
# many arguments as its prototype, a pointer wherever the prototype has one,
# and the right result type; the result codes and the sizes match the
# header's.
import ctypes
import pathlib
import re
from typing import Any, Dict, List, Tuple

import sorvex
from sorvex import _native

PROTOTYPE = re.compile(r"SORVEX_API\s+([\w\s\*]+?)\s*\b(Sorvex_\w+)\s*\(([^)]*)\)\s*;", re.S)
ENUM_ENTRY = re.compile(r"\b(Sorvex_(?:Ok|Err\w+))\s*=\s*(\d+)")
SIZE = re.compile(r"#define SORVEX_(\w+)\s+(\d+)u\b")


def prototypes(header_path: pathlib.Path) -> Dict[str, Tuple[str, List[str]]]:
    text = header_path.read_text()
    found = {}
    for result, name, params in PROTOTYPE.findall(text):
        params = " ".join(params.split())
        found[name] = (result.replace("SORVEX_NODISCARD", "").strip(), [] if params == "void" else params.split(","))
    return found


def declared(name: str) -> Tuple[Any, List[Any]]:
    return _native.EXPORTS.get(name) or _native.OPTIONAL_EXPORTS[name]


def test_every_export_is_declared_and_nothing_else(header_path: pathlib.Path) -> None:
    found = set(prototypes(header_path))
    assert set(_native.EXPORTS) <= found
    assert found <= set(_native.EXPORTS) | set(_native.OPTIONAL_EXPORTS)


def test_each_declaration_follows_its_prototype(header_path: pathlib.Path) -> None:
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
        expected = {
            "void": None,
            "uint32_t": ctypes.c_uint32,
            "Sorvex_Session": ctypes.c_void_p,
            "const char*": ctypes.c_char_p,
        }[result]
        assert restype is expected, name
        # and the loaded functions carry them
        function = getattr(sorvex.library.native, name)
        assert function.restype is restype and list(function.argtypes) == argtypes, name


def test_result_codes_match_the_header(header_path: pathlib.Path) -> None:
    header = {name: int(value) for name, value in ENUM_ENTRY.findall(header_path.read_text())}
    ours = {code.c_name: int(code) for code in sorvex.ResultCode}
    assert ours == header
    messages = [code.message for code in sorvex.ResultCode]
    assert len(set(messages)) == len(messages) and all(messages)


def test_sizes_match_the_header(header_path: pathlib.Path) -> None:
    header = {name: int(value) for name, value in SIZE.findall(header_path.read_text())}
    sizes = [
        "PUBLIC_KEY_SIZE", "KEY_DER_MAX", "KEY_SIZE", "DATA_MAX", "REQUEST_PAYLOAD_MAX", "DATA_OVERHEAD",
        "REQUEST_OVERHEAD", "RECEIVED_BODY_MAX", "HARDENED_DATA_OVERHEAD", "HARDENED_REQUEST_OVERHEAD",
    ]
    assert {name: getattr(sorvex, name) for name in sizes} == {name: header[name] for name in sizes}
    roles = {role.name: int(role) for role in sorvex.Role}
    assert roles == {name[len("ROLE_"):]: v for name, v in header.items() if name.startswith("ROLE_")}
    profiles = {p.name: int(p) for p in sorvex.Profile}
    assert profiles == {name[len("PROFILE_"):]: v for name, v in header.items() if name.startswith("PROFILE_")}


def test_version_is_the_loaded_librarys(header_path: pathlib.Path) -> None:
    text = header_path.read_text()
    version = re.search(r'#define SORVEX_VERSION_STRING "([^"]+)"', text)
    assert version is not None
    assert sorvex.__version__ == version.group(1) == sorvex.library.version
    assert sorvex.library.version_text.startswith(sorvex.__version__)
    pyproject = (header_path.parents[1] / "python" / "pyproject.toml").read_text()
    assert f'version = "{sorvex.__version__}"' in pyproject
