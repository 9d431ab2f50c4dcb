# SPDX-License-Identifier: Apache-2.0
"""The library's result codes and the exceptions that carry them.

Every refusal raises a subclass of Error chosen by what it means, so that a
caller can catch AuthenticationError or ReplayError rather than compare
numbers; bad input is also a ValueError, a lack of memory a MemoryError, a
missing key a LookupError. The names and messages come from the loaded
library (Sorvex_ResultName, Sorvex_ResultMessage)."""

import enum
from typing import Any, Callable, Dict, Optional, Tuple, Type, Union


class ResultCode(enum.IntEnum):
    """The result codes of sorvex.h; the values never change. Each member's
    c_name is the name sorvex.h gives it ("Sorvex_ErrTagMismatch")."""

    OK = 0
    NULL_SESSION = 2
    BAD_START_MARKER = 6
    PACKAGE_TOO_SHORT = 8
    TAG_MISMATCH = 9
    TAG_COMPUTE = 10
    BAD_FORMAT_MARKER = 11
    AES = 13
    DATA_TOO_LONG = 14
    MT_KEY_NOT_FOUND = 15
    DRBG_SEED = 16
    PK_SETUP = 17
    KEY_GEN = 18
    WRITE_PB_KEY = 19
    WRITE_PR_KEY = 20
    RANDOM = 21
    KEY_PARSE = 22
    ECDH = 23
    NO_SERVER_KEY = 24
    NOT_INITED = 26
    INVALID_PARAM = 27
    OUT_OF_MEMORY = 28
    REPLAYED_PACKAGE = 29
    SEQUENCE_EXHAUSTED = 30
    PROFILE_REQUIRED = 31
    NO_SESSION_KEY = 32
    WRONG_ROLE = 33

    @property
    def c_name(self) -> str:
        return texts(self)[0]

    @property
    def message(self) -> str:
        return texts(self)[1]


def _no_library(code: int) -> Tuple[str, str]:
    return f"Sorvex_Err{code}", "unknown result code"


#: The name and message of a code; the package points it at the library's
#: exports once the library is loaded.
texts: Callable[[int], Tuple[str, str]] = _no_library


class Error(Exception):
    """A non-zero result of the library.

    code: the result code (a ResultCode, or a plain int for a value the
    library never returns); name: its name in sorvex.h
    ("Sorvex_ErrTagMismatch"); function: the export that returned it.
    Error(code) makes the subclass that the code belongs to."""

    code: Union[ResultCode, int]
    name: str
    function: Optional[str]

    def __new__(cls, code: int, function: Optional[str] = None) -> "Error":
        if cls is Error:
            cls = _CLASSES.get(int(code), Error)
        # Exception's own: MemoryError's refuses subclasses with other bases.
        return Exception.__new__(cls)

    def __init__(self, code: int, function: Optional[str] = None) -> None:
        try:
            self.code = ResultCode(code)
        except ValueError:
            self.code = int(code)
        self.name, message = texts(int(code))
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{int(code)} ({self.name}): {message}")

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt from the code and the export, in a process of its own too.
        return (type(self), (int(self.code), self.function))


class AuthenticationError(Error):
    """The package's tag does not verify (9): forged, damaged, or sealed
    with other keys."""


class ReplayError(Error):
    """A data package already accepted or older than the replay window, or
    a request on a Session that runs hardened (29)."""


class WrongRoleError(Error):
    """A request meant for the other role (33): check the process's or the
    Session's role."""


class InvalidInputError(Error, ValueError):
    """Arguments or bytes the library refuses before any cryptography: a
    null Session (2), no start marker (6), too short (8), a bad format
    marker (11), too long (14), an invalid argument (27)."""


class KeyFormatError(Error, ValueError):
    """A key that does not parse (22), is no P-256 key, or two keys that are
    not one pair (23)."""


class KeyNotFoundError(Error, LookupError):
    """No cached master key (15), or no server key pair under the key id (24)."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out; nothing was changed (28)."""


class NotReadyError(Error):
    """The random generator is not seeded or failed (16, 21), or the library
    is not initialised (26)."""


class SessionStateError(Error):
    """The Session cannot do this now: sequence numbers used up (30), the
    hardened profile required (31), no session key yet (32)."""


class CryptoError(Error):
    """A cryptographic step of the dependency failed (10, 13, 17-20)."""


class NothingDone(Error):
    """The library did nothing (it reported success): an unknown package
    type, a role that builds and reads no request, or nothing to answer.
    code is ResultCode.OK; reason says which."""

    def __new__(cls, reason: str, function: Optional[str] = None) -> "NothingDone":
        return Exception.__new__(cls)

    def __init__(self, reason: str, function: Optional[str] = None) -> None:
        self.code = ResultCode.OK
        self.name = texts(0)[0]
        self.function = function
        self.reason = reason
        where = f"{function}: " if function else ""
        Exception.__init__(self, f"{where}nothing done: {reason}")

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.reason, self.function))


_CLASSES: Dict[int, Type[Error]] = {
    9: AuthenticationError,
    29: ReplayError,
    33: WrongRoleError,
    **{c: InvalidInputError for c in (2, 6, 8, 11, 14, 27)},
    **{c: KeyFormatError for c in (22, 23)},
    **{c: KeyNotFoundError for c in (15, 24)},
    28: OutOfMemoryError,
    **{c: NotReadyError for c in (16, 21, 26)},
    **{c: SessionStateError for c in (30, 31, 32)},
    **{c: CryptoError for c in (10, 13, 17, 18, 19, 20)},
}


def check(code: int, function: str) -> None:
    """Raises the Error for a non-zero result code."""
    if code != 0:
        raise Error(code, function)
