# SPDX-License-Identifier: Apache-2.0
"""Loading the shared library and declaring its exports for ctypes.

Every export of sorvex.h is listed in EXPORTS with its result and argument
types, so that ctypes converts and checks each argument instead of guessing
(a guessed int result would truncate a Session handle on 64-bit systems).
"""

import ctypes
import os
import sys
from ctypes import POINTER, c_char_p, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Any, Dict, List, Optional, Tuple

#: The library file loaded when SORVEX_LIBRARY does not name one: the
#: installed soname (libsorvex1 puts it in the system's library folder).
DEFAULT_LIBRARY = "sorvex.dll" if sys.platform == "win32" else "libsorvex.so.1"

# Byte buffers go as c_char_p: ctypes passes bytes and create_string_buffer
# arrays by address and refuses str and ints. Handles are c_void_p. The
# static strings of the library come back as c_char_p (bytes).
_bytes = c_char_p
_session = c_void_p
_length_out = POINTER(c_uint32)

Declaration = Tuple[Any, List[Any]]

#: name: (restype, argtypes), in the order of sorvex.h.
EXPORTS: Dict[str, Declaration] = {
    "Sorvex_InitLib": (c_uint32, [c_uint8]),
    "Sorvex_FiniLib": (c_uint32, []),
    "Sorvex_SetUserType": (None, [c_uint32]),
    "Sorvex_SetPacketWindowSize": (None, [c_uint32]),
    "Sorvex_GenerateSessionKey": (c_uint32, [_bytes]),
    "Sorvex_GeneratePublicAndPrivateKey": (c_uint32, [_bytes, _length_out, _bytes, _length_out]),
    "Sorvex_SetPBKeyAndPRKey": (c_uint32, [_bytes, c_uint32, _bytes, c_uint32]),
    "Sorvex_SrvSetPBKeyAndPRKey": (None, [c_uint32, _bytes, c_uint32, _bytes, c_uint32]),
    "Sorvex_GenerateMasterKey": (c_uint32, [_bytes, _bytes]),
    "Sorvex_SrvGenerateMasterKey": (c_uint32, [c_uint32, _bytes, _bytes]),
    "Sorvex_SaveMTKey": (c_uint32, [_bytes, _bytes]),
    "Sorvex_GetMTKey": (c_uint32, [_bytes, _bytes]),
    "Sorvex_CreateSession": (_session, []),
    "Sorvex_DestroySession": (c_uint32, [_session]),
    "Sorvex_GetPeerPublickey": (c_uint32, [_session, _bytes, _length_out]),
    "Sorvex_GetKeyPairFromSession": (c_uint32, [_session, POINTER(c_uint8), _bytes, _bytes]),
    "Sorvex_SetKeyPairForSession": (c_uint32, [_session, c_uint8, _bytes, _bytes]),
    "Sorvex_SetSessionEncKey": (c_uint32, [_session, _bytes]),
    "Sorvex_EnableVerifyUseSessionKey": (c_uint32, [_session]),
    "Sorvex_EncECDHDataPackage": (c_uint32, [_session, _bytes, c_uint32, _bytes, _length_out]),
    "Sorvex_DecECDHPackage": (c_uint32, [_session, _bytes, c_uint32, _bytes, _length_out]),
    "Sorvex_EncECDHReqPackage": (c_uint32, [_session, c_uint8, _bytes, _bytes, _bytes, c_uint16, _bytes, _length_out]),
    "Sorvex_GetPublicKeyFromReq": (c_uint32, [_bytes, c_uint32, POINTER(c_uint8), _bytes]),
    "Sorvex_SrvDecECDHReqPackage": (
        c_uint32,
        [_session, _bytes, c_uint32, _bytes, _length_out, _bytes, _bytes, _bytes],
    ),
    "Sorvex_UpdateECDHReqPackage": (c_uint32, [_session, c_uint8, _bytes, _bytes, _length_out]),
    "Sorvex_SetSessionRole": (c_uint32, [_session, c_uint32]),
    "Sorvex_GetSessionRole": (c_uint32, [_session, _length_out]),
    "Sorvex_CheckKeyPair": (c_uint32, [_bytes, c_uint32, _bytes, c_uint32]),
    "Sorvex_GetVersionString": (c_char_p, []),
    "Sorvex_GetVersion": (c_uint32, []),
    "Sorvex_ResultName": (c_char_p, [c_uint32]),
    "Sorvex_ResultMessage": (c_char_p, [c_uint32]),
}

#: Exports of the hardened profile, declared when the loaded library has
#: them (Session.set_profile and Session.hardened_active need them).
OPTIONAL_EXPORTS: Dict[str, Declaration] = {
    "Sorvex_SetSessionProfile": (c_uint32, [_session, c_uint32]),
    "Sorvex_GetSessionProfile": (c_uint32, [_session, _length_out]),
}


def library_path() -> str:
    """The file to load: $SORVEX_LIBRARY when set and not empty, else the soname."""
    return os.environ.get("SORVEX_LIBRARY") or DEFAULT_LIBRARY


def load(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads the library and declares every export; raises OSError when the
    file cannot be loaded or lacks an export."""
    path = path or library_path()
    try:
        handle = ctypes.CDLL(path)
    except OSError as e:
        raise OSError(
            f"cannot load the Sorvex library {path!r} ({e}); install libsorvex1, "
            "or name the file in SORVEX_LIBRARY"
        ) from e
    for name, (restype, argtypes) in EXPORTS.items():
        try:
            function = getattr(handle, name)
        except AttributeError as e:
            raise OSError(f"{path} has no export {name}: not a Sorvex library of this version") from e
        function.restype = restype
        function.argtypes = argtypes
    for name, (restype, argtypes) in OPTIONAL_EXPORTS.items():
        function = getattr(handle, name, None)
        if function is not None:
            function.restype = restype
            function.argtypes = argtypes
    return handle, path
