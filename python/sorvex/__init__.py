# SPDX-License-Identifier: Apache-2.0
"""Sorvex for Python: the library's exports through ctypes.

    import sorvex

    lib = sorvex.library                      # the one library of this process
    lib.init(cache_capacity=16)               # Sorvex_InitLib
    lib.set_user_type(sorvex.UserType.CLIENT) # the role of the whole process
    lib.set_own_key_pair(public_key, private_key)
    master = lib.generate_master_key(server_public_key)
    with sorvex.Session() as s:               # destroyed (wiped) at the end
        request = s.build_request(7, master, lib.generate_session_key(), b"hello")
        ...
        package = s.seal(b"data")             # bytes in, bytes out
        body = s.open(received)               # raises sorvex.Error(code) on refusal

One process, one library state. The role, the own key pair, the master key
cache, the server key table and the random generator belong to the process,
not to any Python object: `sorvex.library` is the module-level handle on
them, and a second Library object would only be another name for the same
state. A process is a client or a server (Library.set_user_type); to play
both sides, run two processes. With multiprocessing, start workers with the
"spawn" (or "forkserver") method and call library.init in each: a worker
made by fork() starts with a copy of its parent's state, random generator
included.

Every non-zero result code raises sorvex.Error, whose .code is a
sorvex.ResultCode and .name the code's name in sorvex.h. A fixed-size
argument of another size (a public key of 91 bytes, a key of 32) raises
Error(ResultCode.INVALID_PARAM) before the library is called.

The library file is $SORVEX_LIBRARY when set, else the installed
libsorvex.so.1 (found by the system's loader).
"""

import ctypes
from collections import namedtuple
import enum

from . import _native
from ._errors import Error, ResultCode, check

__all__ = [
    "Error",
    "KeyPair",
    "Library",
    "RequestOpened",
    "RequestSender",
    "ResultCode",
    "Session",
    "SessionKeyPair",
    "UserType",
    "library",
    "PUBLIC_KEY_SIZE",
    "KEY_DER_MAX",
    "KEY_SIZE",
    "DATA_MAX",
    "REQUEST_PAYLOAD_MAX",
    "DATA_OVERHEAD",
    "REQUEST_OVERHEAD",
    "RECEIVED_BODY_MAX",
    "HARDENED_DATA_OVERHEAD",
    "HARDENED_REQUEST_OVERHEAD",
    "Profile",
]

PUBLIC_KEY_SIZE = 91
KEY_DER_MAX = 128
KEY_SIZE = 32
DATA_MAX = 1200
REQUEST_PAYLOAD_MAX = 1152
DATA_OVERHEAD = 43
REQUEST_OVERHEAD = 166
RECEIVED_BODY_MAX = 65535
# With the hardened profile a package carries up to 64 extension bytes more.
# Every buffer of this package is sized for that form, whatever the profile.
HARDENED_DATA_OVERHEAD = 107
HARDENED_REQUEST_OVERHEAD = 230

_UINT32_MAX = 0xFFFFFFFF


class UserType(enum.IntEnum):
    CLIENT = 0
    SERVER = 1


class Profile(enum.IntEnum):
    """Profiles of Session.set_profile (libraries with the hardened profile)."""

    BASE = 0
    OFFER = 1
    REQUIRE = 2


KeyPair = namedtuple("KeyPair", "public_key private_key")
RequestSender = namedtuple("RequestSender", "key_id public_key")
SessionKeyPair = namedtuple("SessionKeyPair", "key_id peer_public_key master_key")
RequestOpened = namedtuple("RequestOpened", "body master_key session_key peer_public_key")


def _data(value):
    """Any bytes-like value as bytes (str is refused with TypeError)."""
    return value if isinstance(value, bytes) else bytes(value)


def _fixed(value, size, function):
    value = _data(value)
    if len(value) != size:
        raise Error(ResultCode.INVALID_PARAM, function)
    return value


def _length32(n):
    # Never truncated: a longer input goes as the largest length, which the
    # library refuses or reads only as far as the package it describes.
    return min(n, _UINT32_MAX)


def _take(buffer, length):
    """The first length bytes of a ctypes buffer, which is then wiped."""
    out = buffer.raw[:length]
    ctypes.memset(buffer, 0, ctypes.sizeof(buffer))
    return out


class Library:
    """The process-wide state of the library, behind its exports.

    Use the module-level `sorvex.library`; as a context manager it ends the
    library (Sorvex_FiniLib) when the block is left:

        with sorvex.library.init(16):
            ...
    """

    def __init__(self, path=None):
        self._native, self.path = _native.load(path)

    @property
    def native(self):
        """The ctypes library, every export declared (see sorvex._native.EXPORTS)."""
        return self._native

    # -- lifecycle and settings --

    def init(self, cache_capacity=16):
        """Seeds the random generator; the master key cache holds up to
        cache_capacity (0 to 255) keys. Returns the library."""
        check(self._native.Sorvex_InitLib(cache_capacity), "Sorvex_InitLib")
        return self

    def fini(self):
        """Wipes the generator, empties the cache and the server key table."""
        check(self._native.Sorvex_FiniLib(), "Sorvex_FiniLib")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.fini()
        return False

    def set_user_type(self, user_type):
        """The role of the whole process: UserType.CLIENT or UserType.SERVER."""
        self._native.Sorvex_SetUserType(int(user_type))

    def set_packet_window_size(self, n):
        """Replay window of Sessions created afterwards: 2 * n bits."""
        self._native.Sorvex_SetPacketWindowSize(n)

    def generate_session_key(self):
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GenerateSessionKey(key), "Sorvex_GenerateSessionKey")
        return _take(key, KEY_SIZE)

    # -- key pairs --

    def generate_key_pair(self):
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

    def set_own_key_pair(self, public_key, private_key):
        """Installs the client's own key pair (DER, each 1 to 128 bytes)."""
        public_key, private_key = _data(public_key), _data(private_key)
        if len(public_key) > KEY_DER_MAX or len(private_key) > KEY_DER_MAX:
            raise Error(ResultCode.INVALID_PARAM, "Sorvex_SetPBKeyAndPRKey")
        check(
            self._native.Sorvex_SetPBKeyAndPRKey(public_key, len(public_key), private_key, len(private_key)),
            "Sorvex_SetPBKeyAndPRKey",
        )

    def set_server_key_pair(self, key_id, public_key, private_key):
        """Installs or replaces the server key pair under key_id. Reports
        nothing, as the export: a key above 128 bytes leaves the table as it was."""
        public_key, private_key = _data(public_key), _data(private_key)
        self._native.Sorvex_SrvSetPBKeyAndPRKey(
            key_id, public_key, _length32(len(public_key)), private_key, _length32(len(private_key))
        )

    # -- master keys --

    def generate_master_key(self, peer_public_key):
        """Client side: ECDH of the own private key and the peer's key."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_GenerateMasterKey")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GenerateMasterKey(peer, key), "Sorvex_GenerateMasterKey")
        return _take(key, KEY_SIZE)

    def server_generate_master_key(self, key_id, peer_public_key):
        """Server side: the same with the private key installed under key_id."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_SrvGenerateMasterKey")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_SrvGenerateMasterKey(key_id, peer, key), "Sorvex_SrvGenerateMasterKey")
        return _take(key, KEY_SIZE)

    def save_master_key(self, peer_public_key, master_key):
        """Keeps a master key for a peer in the master key cache."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_SaveMTKey")
        master = _fixed(master_key, KEY_SIZE, "Sorvex_SaveMTKey")
        check(self._native.Sorvex_SaveMTKey(peer, master), "Sorvex_SaveMTKey")

    def get_master_key(self, peer_public_key):
        """The oldest cached master key for a peer (Error MT_KEY_NOT_FOUND if none)."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_GetMTKey")
        key = ctypes.create_string_buffer(KEY_SIZE)
        check(self._native.Sorvex_GetMTKey(peer, key), "Sorvex_GetMTKey")
        return _take(key, KEY_SIZE)

    def public_key_from_request(self, package):
        """What a received request claims: RequestSender(key_id, public_key).
        Its tag is not checked."""
        package = _data(package)
        key_id = ctypes.c_uint8(0)
        public = ctypes.create_string_buffer(PUBLIC_KEY_SIZE)
        check(
            self._native.Sorvex_GetPublicKeyFromReq(package, _length32(len(package)), ctypes.byref(key_id), public),
            "Sorvex_GetPublicKeyFromReq",
        )
        return RequestSender(key_id.value, public.raw)


#: The library of this process. Loaded when sorvex is imported.
try:
    library = Library()
except OSError as _e:
    raise ImportError(str(_e)) from _e


class Session:
    """One connection's state (Sorvex_CreateSession), destroyed and wiped by
    close() or at the end of a with block. Used by one thread at a time. A
    closed Session goes to the library as null, which refuses it (Error
    INVALID_PARAM, or NULL_SESSION where the export says so)."""

    def __init__(self, lib=None):
        self._lib = lib or library
        self._n = self._lib.native
        handle = self._n.Sorvex_CreateSession()
        if not handle:
            raise Error(ResultCode.OUT_OF_MEMORY, "Sorvex_CreateSession")
        self._handle = handle

    @property
    def handle(self):
        """The Sorvex_Session as an int (None once closed)."""
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle is not None:
            self._n.Sorvex_DestroySession(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    # -- keys --

    def peer_public_key(self):
        key = ctypes.create_string_buffer(PUBLIC_KEY_SIZE)
        length = ctypes.c_uint32(0)
        check(self._n.Sorvex_GetPeerPublickey(self._handle, key, ctypes.byref(length)), "Sorvex_GetPeerPublickey")
        return key.raw[: length.value]

    def key_pair(self):
        """SessionKeyPair(key_id, peer_public_key, master_key); all zero when
        the Session holds no key pair (the export then writes nothing)."""
        key_id = ctypes.c_uint8(0)
        peer, master = ctypes.create_string_buffer(PUBLIC_KEY_SIZE), ctypes.create_string_buffer(KEY_SIZE)
        check(
            self._n.Sorvex_GetKeyPairFromSession(self._handle, ctypes.byref(key_id), peer, master),
            "Sorvex_GetKeyPairFromSession",
        )
        return SessionKeyPair(key_id.value, peer.raw, _take(master, KEY_SIZE))

    def set_key_pair(self, key_id, peer_public_key, master_key):
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_SetKeyPairForSession")
        master = _fixed(master_key, KEY_SIZE, "Sorvex_SetKeyPairForSession")
        check(self._n.Sorvex_SetKeyPairForSession(self._handle, key_id, peer, master), "Sorvex_SetKeyPairForSession")

    def set_session_key(self, session_key):
        key = _fixed(session_key, KEY_SIZE, "Sorvex_SetSessionEncKey")
        check(self._n.Sorvex_SetSessionEncKey(self._handle, key), "Sorvex_SetSessionEncKey")

    def use_session_key_for_tags(self):
        """Data package tags keyed with the session key from now on (both
        peers must agree)."""
        check(self._n.Sorvex_EnableVerifyUseSessionKey(self._handle), "Sorvex_EnableVerifyUseSessionKey")

    # -- packages --

    def seal(self, data):
        """A data package carrying 1 to 1200 bytes of data."""
        data = _data(data)
        out = ctypes.create_string_buffer(min(len(data), DATA_MAX) + HARDENED_DATA_OVERHEAD)
        length = ctypes.c_uint32(0)
        check(
            self._n.Sorvex_EncECDHDataPackage(self._handle, data, _length32(len(data)), out, ctypes.byref(length)),
            "Sorvex_EncECDHDataPackage",
        )
        return out.raw[: length.value]

    def open(self, package):
        """Opens any received package: a data package, or a request in either
        role. Returns its body (b"" also for a package of an unknown type)."""
        package = _data(package)
        out = ctypes.create_string_buffer(max(1, min(len(package), RECEIVED_BODY_MAX)))
        length = ctypes.c_uint32(0)
        code = self._n.Sorvex_DecECDHPackage(self._handle, package, _length32(len(package)), out, ctypes.byref(length))
        try:
            check(code, "Sorvex_DecECDHPackage")
            return out.raw[: length.value]
        finally:
            ctypes.memset(out, 0, ctypes.sizeof(out))

    def build_request(self, key_id, master_key, session_key, payload=b""):
        """A request carrying session_key under master_key for key_id, with a
        payload of at most 1152 bytes. b"" in a role other than client and
        server (nothing is built)."""
        master = _fixed(master_key, KEY_SIZE, "Sorvex_EncECDHReqPackage")
        key = _fixed(session_key, KEY_SIZE, "Sorvex_EncECDHReqPackage")
        payload = _data(payload)
        out = ctypes.create_string_buffer(min(len(payload), REQUEST_PAYLOAD_MAX) + HARDENED_REQUEST_OVERHEAD)
        length = ctypes.c_uint32(0)
        # Longer payloads are refused by the library (DATA_TOO_LONG) after
        # its key id check; the clamp keeps that order.
        check(
            self._n.Sorvex_EncECDHReqPackage(
                self._handle, key_id, master, key, payload, min(len(payload), 0xFFFF), out, ctypes.byref(length)
            ),
            "Sorvex_EncECDHReqPackage",
        )
        return out.raw[: length.value]

    def update(self, key_id, peer_public_key):
        """Answers the request just opened on this Session: 166 bytes (up to
        230 with the hardened profile), or b"" when there is nothing to answer."""
        peer = _fixed(peer_public_key, PUBLIC_KEY_SIZE, "Sorvex_UpdateECDHReqPackage")
        out = ctypes.create_string_buffer(HARDENED_REQUEST_OVERHEAD)
        length = ctypes.c_uint32(0)
        check(
            self._n.Sorvex_UpdateECDHReqPackage(self._handle, key_id, peer, out, ctypes.byref(length)),
            "Sorvex_UpdateECDHReqPackage",
        )
        return out.raw[: length.value]

    def server_open_request(self, package, body_length, peer_public_key=bytes(PUBLIC_KEY_SIZE), session_key=None):
        """Server reception of a request into the caller's keys instead of the
        Session (Sorvex_SrvDecECDHReqPackage). package must hold the whole
        request (166 + E + body_length bytes). peer_public_key is read for the
        reuse of the Session's master key, session_key as the tag key when the
        Session verifies with the session key. Returns RequestOpened(body,
        master_key, session_key, peer_public_key)."""
        function = "Sorvex_SrvDecECDHReqPackage"
        package = _data(package)
        if len(package) < 3 or len(package) < REQUEST_OVERHEAD + package[2] + body_length:
            raise Error(ResultCode.INVALID_PARAM, function)
        peer = ctypes.create_string_buffer(_fixed(peer_public_key, PUBLIC_KEY_SIZE, function), PUBLIC_KEY_SIZE)
        key = ctypes.create_string_buffer(KEY_SIZE)
        if session_key is not None:
            key.raw = _fixed(session_key, KEY_SIZE, function)
        master = ctypes.create_string_buffer(KEY_SIZE)
        out = ctypes.create_string_buffer(max(1, body_length))
        length = ctypes.c_uint32(0)
        code = self._n.Sorvex_SrvDecECDHReqPackage(
            self._handle, package, body_length, out, ctypes.byref(length), master, key, peer
        )
        check(code, function)
        return RequestOpened(out.raw[: length.value], _take(master, KEY_SIZE), _take(key, KEY_SIZE), peer.raw)

    # -- the hardened profile (libraries that export it) --

    def _profile_export(self, name):
        function = getattr(self._n, name, None)
        if function is None:
            raise NotImplementedError(f"{self._lib.path} has no {name}: a library without the hardened profile")
        return function

    def set_profile(self, profile):
        """The profile of this Session from its next handshake on: Profile.BASE,
        Profile.OFFER or Profile.REQUIRE (Sorvex_SetSessionProfile)."""
        check(self._profile_export("Sorvex_SetSessionProfile")(self._handle, int(profile)), "Sorvex_SetSessionProfile")

    def hardened_active(self):
        """True once the Session runs hardened (Sorvex_GetSessionProfile)."""
        active = ctypes.c_uint32(0)
        check(self._profile_export("Sorvex_GetSessionProfile")(self._handle, ctypes.byref(active)),
              "Sorvex_GetSessionProfile")
        return active.value != 0
