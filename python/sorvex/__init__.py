# SPDX-License-Identifier: Apache-2.0
"""Sorvex for Python: the library's exports through ctypes.

    import sorvex

    lib = sorvex.library                      # the one library of this process
    lib.init(cache_capacity=16)               # Sorvex_InitLib
    lib.set_own_key_pair(public_key, private_key)   # checked first
    master = lib.generate_master_key(server_public_key)
    with sorvex.Session(role=sorvex.Role.CLIENT) as s:   # destroyed (wiped) at the end
        request = s.build_request(7, master, lib.generate_session_key(), b"hello")
        ...
        package = s.seal(b"data")             # bytes in, bytes out
        body = s.open(received)               # raises a sorvex.Error subclass on refusal

One process, one library state. The own key pair, the master key cache, the
server key table, the random generator and the process-wide role belong to
the process, not to any Python object: `sorvex.library` is the module-level
handle on them. A Session may take a role of its own (Session(role=...) or
Session.set_role), so that one process can be the client of some
connections and the server of others. With multiprocessing, start workers
with the "spawn" (or "forkserver") method and call library.init in each: a
worker made by fork() starts with a copy of its parent's state, random
generator included.

Every refusal raises a subclass of sorvex.Error by what it means
(AuthenticationError, ReplayError, InvalidInputError, which is also a
ValueError, OutOfMemoryError, also a MemoryError, ...); .code is a
sorvex.ResultCode and .name the code's name in sorvex.h. A call the library
answers by doing nothing (an unknown package type, a role that builds no
request, nothing to answer) raises NothingDone. Byte arguments take bytes,
bytearray or memoryview, never an int or a str (TypeError); a fixed-size
argument of another size raises InvalidInputError before the library is
called, a key id outside 0 to 255 ValueError.

The library file is $SORVEX_LIBRARY when set, else the installed
libsorvex.so.1 (found by the system's loader).
"""

import ctypes
import enum
import operator
import threading
from typing import Any, Callable, NamedTuple, Optional, Tuple, Union

from . import _errors, _native
from ._errors import (
    AuthenticationError,
    CryptoError,
    Error,
    InvalidInputError,
    KeyFormatError,
    KeyNotFoundError,
    NotReadyError,
    NothingDone,
    OutOfMemoryError,
    ReplayError,
    ResultCode,
    SessionStateError,
    WrongRoleError,
    check,
)

__all__ = [
    "AuthenticationError",
    "CryptoError",
    "Error",
    "InvalidInputError",
    "KeyFormatError",
    "KeyNotFoundError",
    "KeyPair",
    "Library",
    "NotReadyError",
    "NothingDone",
    "OutOfMemoryError",
    "Profile",
    "ReplayError",
    "RequestOpened",
    "RequestSender",
    "ResultCode",
    "Role",
    "Session",
    "SessionKeyPair",
    "SessionStateError",
    "UserType",
    "WrongRoleError",
    "library",
    "PUBLIC_KEY_SIZE",
    "KEY_DER_MAX",
    "KEY_SIZE",
    "KEY_ID_MAX",
    "DATA_MAX",
    "REQUEST_PAYLOAD_MAX",
    "DATA_OVERHEAD",
    "REQUEST_OVERHEAD",
    "RECEIVED_BODY_MAX",
    "HARDENED_DATA_OVERHEAD",
    "HARDENED_REQUEST_OVERHEAD",
]

# The sizes of sorvex.h (a test holds them to the header).
PUBLIC_KEY_SIZE = 91
KEY_DER_MAX = 128
KEY_SIZE = 32
DATA_MAX = 1200
REQUEST_PAYLOAD_MAX = 1152
DATA_OVERHEAD = 43
REQUEST_OVERHEAD = 166
RECEIVED_BODY_MAX = 1200
# With the hardened profile a package carries up to 64 extension bytes more.
# Every buffer of this package is sized for that form, whatever the profile.
HARDENED_DATA_OVERHEAD = 107
HARDENED_REQUEST_OVERHEAD = 230
#: Requests name key ids 0 to 255; no other id can ever be addressed.
KEY_ID_MAX = 255

_UINT32_MAX = 0xFFFFFFFF

#: Bytes-like arguments: bytes, bytearray, memoryview (never an int or a str).
Data = Union[bytes, bytearray, memoryview]


class UserType(enum.IntEnum):
    """The process-wide role (Library.set_user_type)."""

    CLIENT = 0
    SERVER = 1


class Role(enum.IntEnum):
    """A Session's role (Session.set_role): its own, or the process's."""

    CLIENT = 0
    SERVER = 1
    PROCESS = 2


class Profile(enum.IntEnum):
    """Profiles of Session.set_profile (libraries with the hardened profile)."""

    BASE = 0
    OFFER = 1
    REQUIRE = 2
    REQUIRE_V2 = 3


class KeyPair(NamedTuple):
    """A P-256 key pair as DER. Its repr leaves the private key out."""

    public_key: bytes
    private_key: bytes

    def __repr__(self) -> str:
        return f"KeyPair(public_key={self.public_key!r}, private_key=<{len(self.private_key)} bytes>)"


class RequestSender(NamedTuple):
    key_id: int
    public_key: bytes


class SessionKeyPair(NamedTuple):
    key_id: int
    peer_public_key: bytes
    master_key: bytes

    def __repr__(self) -> str:
        return (
            f"SessionKeyPair(key_id={self.key_id}, peer_public_key={self.peer_public_key!r}, "
            f"master_key=<{len(self.master_key)} bytes>)"
        )


class RequestOpened(NamedTuple):
    body: bytes
    master_key: bytes
    session_key: bytes
    peer_public_key: bytes

    def __repr__(self) -> str:
        return (
            f"RequestOpened(body={self.body!r}, master_key=<{len(self.master_key)} bytes>, "
            f"session_key=<{len(self.session_key)} bytes>, peer_public_key={self.peer_public_key!r})"
        )


def _data(value: Data, name: str = "argument") -> bytes:
    """A bytes-like value as bytes; an int (which bytes() would take as a
    count of zero bytes), a str and anything else raise TypeError."""
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{name} must be bytes, bytearray or memoryview, not {type(value).__name__}")


def _fixed(value: Data, size: int, function: str, name: str = "key") -> bytes:
    data = _data(value, name)
    if len(data) != size:
        raise Error(ResultCode.INVALID_PARAM, function)
    return data


def _integer(value: int, low: int, high: int, name: str) -> int:
    """An int argument in [low, high]: TypeError for anything that is not an
    int (bool included), ValueError outside the range."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not low <= n <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {n}")
    return n


def _key_id(value: int) -> int:
    return _integer(value, 0, KEY_ID_MAX, "key id")


def _length32(n: int) -> int:
    # Never truncated: a longer input goes as the largest length, which the
    # library refuses or reads only as far as the package it describes.
    return min(n, _UINT32_MAX)


def _take(buffer: Any, length: int) -> bytes:
    """The first length bytes of a ctypes buffer, which is then wiped."""
    out: bytes = buffer.raw[:length]
    ctypes.memset(buffer, 0, ctypes.sizeof(buffer))
    return out


def _text(value: Optional[bytes]) -> str:
    return value.decode("ascii") if value else ""


class Library:
    """The process-wide state of the library, behind its exports.

    Use the module-level `sorvex.library`; as a context manager it ends the
    library (Sorvex_FiniLib) when the block is left:

        with sorvex.library.init(16):
            ...
    """

    def __init__(self, path: Optional[str] = None) -> None:
        self._native, self.path = _native.load(path)
        self._user_type = int(UserType.CLIENT)

    @property
    def native(self) -> Any:
        """The ctypes library, every export declared (see sorvex._native.EXPORTS)."""
        return self._native

    @property
    def version(self) -> str:
        """The loaded library's version, "MAJOR.MINOR.PATCH" (Sorvex_GetVersion)."""
        n = int(self._native.Sorvex_GetVersion())
        return f"{n // 10000}.{n // 100 % 100}.{n % 100}"

    @property
    def version_text(self) -> str:
        """Sorvex_GetVersionString: the version, perhaps with a note."""
        return _text(self._native.Sorvex_GetVersionString())

    def result_texts(self, code: int) -> Tuple[str, str]:
        """The name and message of a result code, from the library."""
        code = int(code) & _UINT32_MAX
        return _text(self._native.Sorvex_ResultName(code)), _text(self._native.Sorvex_ResultMessage(code))

    # -- lifecycle and settings --

    def init(self, cache_capacity: int = 16) -> "Library":
        """Seeds the random generator; the master key cache holds up to
        cache_capacity (0 to 255) keys. Returns the library."""
        capacity = _integer(cache_capacity, 0, 255, "cache_capacity")
        check(self._native.Sorvex_InitLib(capacity), "Sorvex_InitLib")
        return self

    def fini(self) -> None:
        """Wipes the generator, empties the cache and the server key table."""
        check(self._native.Sorvex_FiniLib(), "Sorvex_FiniLib")

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc: object) -> None:
        self.fini()

    def set_user_type(self, user_type: int) -> None:
        """The role of the whole process: UserType.CLIENT or UserType.SERVER.
        Sessions with a role of their own (Session.set_role) ignore it."""
        self._user_type = _integer(user_type, 0, _UINT32_MAX, "user_type")
        self._native.Sorvex_SetUserType(self._user_type)

    @property
    def user_type(self) -> int:
        """The process-wide role as this package last set it."""
        return self._user_type

    def set_packet_window_size(self, n: int) -> None:
        """Replay window of Sessions created afterwards: 2 * n bits."""
        self._native.Sorvex_SetPacketWindowSize(_integer(n, 0, _UINT32_MAX, "n"))

    def generate_session_key(self) -> bytes:
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GenerateSessionKey(key), "Sorvex_GenerateSessionKey")
        return _take(key, KEY_SIZE)

    # -- key pairs --

    def generate_key_pair(self) -> KeyPair:
        """A new P-256 key pair as DER: KeyPair(public_key, private_key)."""
        public, private = ctypes.create_string_buffer(KEY_DER_MAX), ctypes.create_string_buffer(KEY_DER_MAX)
        public_length, private_length = ctypes.c_uint32(0), ctypes.c_uint32(0)
        code = self._native.Sorvex_GeneratePublicAndPrivateKey(
            public, ctypes.byref(public_length), private, ctypes.byref(private_length)
        )
        try:
            check(code, "Sorvex_GeneratePublicAndPrivateKey")
            return KeyPair(public.raw[: public_length.value], private.raw[: private_length.value])
        finally:
            ctypes.memset(private, 0, KEY_DER_MAX)

    def check_key_pair(self, public_key: Data, private_key: Data) -> None:
        """Raises unless the two DERs are one P-256 key pair (Sorvex_CheckKeyPair).
        Installs nothing."""
        public, private = _data(public_key, "public_key"), _data(private_key, "private_key")
        check(
            self._native.Sorvex_CheckKeyPair(public, _length32(len(public)), private, _length32(len(private))),
            "Sorvex_CheckKeyPair",
        )

    def set_own_key_pair(self, public_key: Data, private_key: Data) -> None:
        """Installs the client's own key pair, checked first (check_key_pair)."""
        public, private = _data(public_key, "public_key"), _data(private_key, "private_key")
        if len(public) > KEY_DER_MAX or len(private) > KEY_DER_MAX:
            raise Error(ResultCode.INVALID_PARAM, "Sorvex_SetPBKeyAndPRKey")
        self.check_key_pair(public, private)
        check(
            self._native.Sorvex_SetPBKeyAndPRKey(public, len(public), private, len(private)),
            "Sorvex_SetPBKeyAndPRKey",
        )

    def set_server_key_pair(self, key_id: int, public_key: Data, private_key: Data) -> None:
        """Installs or replaces the server key pair under key_id (0 to 255),
        checked first (check_key_pair): a pair that is none raises and leaves
        the table as it was."""
        key_id = _key_id(key_id)
        public, private = _data(public_key, "public_key"), _data(private_key, "private_key")
        self.check_key_pair(public, private)
        self._native.Sorvex_SrvSetPBKeyAndPRKey(key_id, public, len(public), private, len(private))

    # -- master keys --

    def generate_master_key(self, peer_public_key: Data) -> bytes:
        """Client side: ECDH of the own private key and the peer's key."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_GenerateMasterKey", "peer_public_key")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GenerateMasterKey(peer, key), "Sorvex_GenerateMasterKey")
        return _take(key, KEY_SIZE)

    def server_generate_master_key(self, key_id: int, peer_public_key: Data) -> bytes:
        """Server side: the same with the private key installed under key_id."""
        key_id = _key_id(key_id)
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_SrvGenerateMasterKey", "peer_public_key")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_SrvGenerateMasterKey(key_id, peer, key), "Sorvex_SrvGenerateMasterKey")
        return _take(key, KEY_SIZE)

    def save_master_key(self, peer_public_key: Data, master_key: Data) -> None:
        """Keeps a master key for a peer in the master key cache."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_SaveMTKey", "peer_public_key")
        master = _fixed(master_key, KEY_SIZE, "Sorvex_SaveMTKey", "master_key")
        check(self._native.Sorvex_SaveMTKey(peer, master), "Sorvex_SaveMTKey")

    def get_master_key(self, peer_public_key: Data) -> bytes:
        """The oldest cached master key for a peer (KeyNotFoundError if none)."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_GetMTKey", "peer_public_key")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GetMTKey(peer, key), "Sorvex_GetMTKey")
        return _take(key, KEY_SIZE)

    def public_key_from_request(self, package: Data) -> RequestSender:
        """What a received request claims: RequestSender(key_id, public_key).
        Its tag is not checked."""
        data = _data(package, "package")
        key_id = ctypes.c_uint8(0)
        public = ctypes.create_string_buffer(PUBLIC_KEY_SIZE)
        check(
            self._native.Sorvex_GetPublicKeyFromReq(data, _length32(len(data)), ctypes.byref(key_id), public),
            "Sorvex_GetPublicKeyFromReq",
        )
        return RequestSender(key_id.value, public.raw)


#: The library of this process. Loaded when sorvex is imported.
try:
    library = Library()
except OSError as _e:
    raise ImportError(str(_e)) from _e
_errors.texts = library.result_texts

#: The version of the loaded library.
__version__ = library.version


class Session:
    """One connection's state (Sorvex_CreateSession), destroyed and wiped by
    close() or at the end of a with block. Used by one thread at a time;
    close() may come from any thread, any number of times. A closed Session
    goes to the library as null, which refuses it (InvalidInputError)."""

    def __init__(self, lib: Optional[Library] = None, role: Optional[int] = None) -> None:
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        self._lib = lib or library
        self._n = self._lib.native
        handle = self._n.Sorvex_CreateSession()
        if not handle:
            raise Error(ResultCode.OUT_OF_MEMORY, "Sorvex_CreateSession")
        self._handle = int(handle)
        if role is not None:
            self.set_role(role)

    @property
    def handle(self) -> Optional[int]:
        """The Sorvex_Session as an int (None once closed)."""
        return self._handle

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _call(self, name: str, *args: Any) -> int:
        # Under the lock, so that a close() from another thread waits for a
        # call in progress and the handle is destroyed exactly once.
        with self._lock:
            return int(getattr(self._n, name)(self._handle, *args))

    def _check(self, name: str, *args: Any) -> None:
        check(self._call(name, *args), name)

    def close(self) -> None:
        lock = getattr(self, "_lock", None)
        if lock is None:  # __init__ did not get that far
            return
        with lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._n.Sorvex_DestroySession(handle)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    # -- role --

    def set_role(self, role: int) -> None:
        """Role.CLIENT or Role.SERVER: this Session acts in that role whatever
        the process-wide role says; Role.PROCESS (the default) follows it."""
        self._check("Sorvex_SetSessionRole", _integer(role, 0, 2, "role"))

    @property
    def role(self) -> Role:
        """The Session's role setting."""
        value = ctypes.c_uint32(0)
        self._check("Sorvex_GetSessionRole", ctypes.byref(value))
        return Role(value.value)

    def _acting_role(self) -> int:
        role = self.role
        return self._lib.user_type if role == Role.PROCESS else int(role)

    def _nothing_without_a_role(self, function: str) -> None:
        if self._acting_role() not in (UserType.CLIENT, UserType.SERVER):
            raise NothingDone("the role is neither client nor server", function)

    # -- keys --

    def peer_public_key(self) -> bytes:
        key = ctypes.create_string_buffer(PUBLIC_KEY_SIZE)
        length = ctypes.c_uint32(0)
        self._check("Sorvex_GetPeerPublickey", key, ctypes.byref(length))
        return key.raw[: length.value]

    def key_pair(self) -> SessionKeyPair:
        """SessionKeyPair(key_id, peer_public_key, master_key); all zero when
        the Session holds no key pair (the export then writes nothing)."""
        key_id = ctypes.c_uint8(0)
        peer, master = ctypes.create_string_buffer(PUBLIC_KEY_SIZE), ctypes.create_string_buffer(KEY_SIZE)
        self._check("Sorvex_GetKeyPairFromSession", ctypes.byref(key_id), peer, master)
        return SessionKeyPair(key_id.value, peer.raw, _take(master, KEY_SIZE))

    def set_key_pair(self, key_id: int, peer_public_key: Data, master_key: Data) -> None:
        function = "Sorvex_SetKeyPairForSession"
        key_id = _key_id(key_id)
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, function, "peer_public_key")
        master = _fixed(master_key, KEY_SIZE, function, "master_key")
        self._check(function, key_id, peer, master)

    def set_session_key(self, session_key: Data) -> None:
        key = _fixed(session_key, KEY_SIZE, "Sorvex_SetSessionEncKey", "session_key")
        self._check("Sorvex_SetSessionEncKey", key)

    def use_session_key_for_tags(self) -> None:
        """Data package tags keyed with the session key from now on (both
        peers must agree)."""
        self._check("Sorvex_EnableVerifyUseSessionKey")

    # -- packages --

    def seal(self, data: Data) -> bytes:
        """A data package carrying 1 to 1200 bytes of data."""
        body = _data(data, "data")
        out = ctypes.create_string_buffer(min(len(body), DATA_MAX) + HARDENED_DATA_OVERHEAD)
        length = ctypes.c_uint32(0)
        self._check("Sorvex_EncECDHDataPackage", body, _length32(len(body)), out, ctypes.byref(length))
        return out.raw[: length.value]

    def open(self, package: Data) -> bytes:
        """Opens any received package: a data package, or a request in either
        role. Returns its body; NothingDone for a package of an unknown type,
        or a request in a role that reads none."""
        function = "Sorvex_DecECDHPackage"
        data = _data(package, "package")
        out = ctypes.create_string_buffer(max(1, min(len(data), RECEIVED_BODY_MAX)))
        length = ctypes.c_uint32(0)
        code = self._call(function, data, _length32(len(data)), out, ctypes.byref(length))
        try:
            check(code, function)
            kind = data[1] if len(data) >= 2 else None
            if kind not in (1, 2):
                raise NothingDone(f"package type {kind} is unknown", function)
            if kind == 1:
                self._nothing_without_a_role(function)
            return out.raw[: length.value]
        finally:
            ctypes.memset(out, 0, ctypes.sizeof(out))

    def build_request(self, key_id: int, master_key: Data, session_key: Data, payload: Data = b"") -> bytes:
        """A request carrying session_key under master_key for key_id, with a
        payload of at most 1152 bytes. NothingDone in a role other than client
        and server (nothing is built)."""
        function = "Sorvex_EncECDHReqPackage"
        key_id = _key_id(key_id)
        master = _fixed(master_key, KEY_SIZE, function, "master_key")
        key = _fixed(session_key, KEY_SIZE, function, "session_key")
        body = _data(payload, "payload")
        out = ctypes.create_string_buffer(min(len(body), REQUEST_PAYLOAD_MAX) + HARDENED_REQUEST_OVERHEAD)
        length = ctypes.c_uint32(0)
        # Longer payloads are refused by the library (DATA_TOO_LONG) after
        # its key id check; the clamp keeps that order.
        self._check(function, key_id, master, key, body, min(len(body), 0xFFFF), out, ctypes.byref(length))
        if length.value == 0:
            raise NothingDone("the role is neither client nor server", function)
        return out.raw[: length.value]

    def update(self, key_id: int, peer_public_key: Data) -> bytes:
        """Answers the request just opened on this Session: 166 bytes (up to
        230 with the hardened profile). NothingDone when there is nothing to
        answer (the last package opened was no request) or no role."""
        function = "Sorvex_UpdateECDHReqPackage"
        key_id = _key_id(key_id)
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, function, "peer_public_key")
        out = ctypes.create_string_buffer(HARDENED_REQUEST_OVERHEAD)
        length = ctypes.c_uint32(0)
        self._check(function, key_id, peer, out, ctypes.byref(length))
        if length.value == 0:
            raise NothingDone("the last package opened on this Session was no request, or there is no role",
                              function)
        return out.raw[: length.value]

    def server_open_request(
        self,
        package: Data,
        body_length: int,
        peer_public_key: Data = bytes(PUBLIC_KEY_SIZE),
        session_key: Optional[Data] = None,
    ) -> RequestOpened:
        """Server reception of a request into the caller's keys instead of the
        Session (Sorvex_SrvDecECDHReqPackage). package must hold the whole
        request (166 + E + body_length bytes). peer_public_key is read for the
        reuse of the Session's master key, session_key as the tag key when the
        Session verifies with the session key. Returns RequestOpened(body,
        master_key, session_key, peer_public_key)."""
        function = "Sorvex_SrvDecECDHReqPackage"
        data = _data(package, "package")
        body_length = _integer(body_length, 0, _UINT32_MAX, "body_length")
        if len(data) < 3 or len(data) < REQUEST_OVERHEAD + data[2] + body_length:
            raise Error(ResultCode.INVALID_PARAM, function)
        peer = ctypes.create_string_buffer(_fixed(peer_public_key, PUBLIC_KEY_SIZE, function), PUBLIC_KEY_SIZE)
        key = ctypes.create_string_buffer(KEY_SIZE)
        if session_key is not None:
            key.raw = _fixed(session_key, KEY_SIZE, function, "session_key")
        master = ctypes.create_string_buffer(KEY_SIZE)
        out = ctypes.create_string_buffer(max(1, body_length))
        length = ctypes.c_uint32(0)
        self._check(function, data, body_length, out, ctypes.byref(length), master, key, peer)
        return RequestOpened(out.raw[: length.value], _take(master, KEY_SIZE), _take(key, KEY_SIZE), peer.raw)

    # -- the hardened profile (libraries that export it) --

    def _profile_export(self, name: str) -> Callable[..., Any]:
        function = getattr(self._n, name, None)
        if function is None:
            raise NotImplementedError(f"{self._lib.path} has no {name}: a library without the hardened profile")
        return function  # type: ignore[no-any-return]

    def set_profile(self, profile: int) -> None:
        """The profile of this Session from its next handshake on: Profile.BASE,
        Profile.OFFER, Profile.REQUIRE or Profile.REQUIRE_V2 (Sorvex_SetSessionProfile)."""
        self._profile_export("Sorvex_SetSessionProfile")
        self._check("Sorvex_SetSessionProfile", _integer(profile, 0, _UINT32_MAX, "profile"))

    def hardened_active(self) -> bool:
        """True once the Session runs hardened (Sorvex_GetSessionProfile)."""
        self._profile_export("Sorvex_GetSessionProfile")
        active = ctypes.c_uint32(0)
        self._check("Sorvex_GetSessionProfile", ctypes.byref(active))
        return active.value != 0
