# SPDX-License-Identifier: Apache-2.0
"""The library's result codes and the exception that carries them."""

import enum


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
    PROFILE_REQUIRED = 31  # with the hardened profile only

    @property
    def c_name(self):
        return _C_NAMES[self]

    @property
    def message(self):
        return _MESSAGES[self]


_C_NAMES = {
    ResultCode.OK: "Sorvex_Ok",
    ResultCode.NULL_SESSION: "Sorvex_ErrNullSession",
    ResultCode.BAD_START_MARKER: "Sorvex_ErrBadStartMarker",
    ResultCode.PACKAGE_TOO_SHORT: "Sorvex_ErrPackageTooShort",
    ResultCode.TAG_MISMATCH: "Sorvex_ErrTagMismatch",
    ResultCode.TAG_COMPUTE: "Sorvex_ErrTagCompute",
    ResultCode.BAD_FORMAT_MARKER: "Sorvex_ErrBadFormatMarker",
    ResultCode.AES: "Sorvex_ErrAes",
    ResultCode.DATA_TOO_LONG: "Sorvex_ErrDataTooLong",
    ResultCode.MT_KEY_NOT_FOUND: "Sorvex_ErrMTKeyNotFound",
    ResultCode.DRBG_SEED: "Sorvex_ErrDrbgSeed",
    ResultCode.PK_SETUP: "Sorvex_ErrPkSetup",
    ResultCode.KEY_GEN: "Sorvex_ErrKeyGen",
    ResultCode.WRITE_PB_KEY: "Sorvex_ErrWritePBKey",
    ResultCode.WRITE_PR_KEY: "Sorvex_ErrWritePRKey",
    ResultCode.RANDOM: "Sorvex_ErrRandom",
    ResultCode.KEY_PARSE: "Sorvex_ErrKeyParse",
    ResultCode.ECDH: "Sorvex_ErrEcdh",
    ResultCode.NO_SERVER_KEY: "Sorvex_ErrNoServerKey",
    ResultCode.NOT_INITED: "Sorvex_ErrNotInited",
    ResultCode.INVALID_PARAM: "Sorvex_ErrInvalidParam",
    ResultCode.OUT_OF_MEMORY: "Sorvex_ErrOutOfMemory",
    ResultCode.REPLAYED_PACKAGE: "Sorvex_ErrReplayedPackage",
    ResultCode.SEQUENCE_EXHAUSTED: "Sorvex_ErrSequenceExhausted",
    ResultCode.PROFILE_REQUIRED: "Sorvex_ErrProfileRequired",
}

_MESSAGES = {
    ResultCode.OK: "success",
    ResultCode.NULL_SESSION: "the Session is null",
    ResultCode.BAD_START_MARKER: "the received package does not start with '$'",
    ResultCode.PACKAGE_TOO_SHORT: "the input is shorter than the package it announces",
    ResultCode.TAG_MISMATCH: "the package tag does not verify",
    ResultCode.TAG_COMPUTE: "the package tag could not be computed",
    ResultCode.BAD_FORMAT_MARKER: "the request package's format marker is not 1",
    ResultCode.AES: "the AES step on the carried session key failed",
    ResultCode.DATA_TOO_LONG: "too much data: more than 1152 bytes for a request, 1200 for a data package",
    ResultCode.MT_KEY_NOT_FOUND: "no cached master key for that peer",
    ResultCode.DRBG_SEED: "the random generator could not be seeded",
    ResultCode.PK_SETUP: "the key container could not be set up",
    ResultCode.KEY_GEN: "curve load or key generation failed",
    ResultCode.WRITE_PB_KEY: "the public key DER could not be written",
    ResultCode.WRITE_PR_KEY: "the private key DER could not be written",
    ResultCode.RANDOM: "the random generator is not seeded, or failed",
    ResultCode.KEY_PARSE: "a private key or peer public key does not parse",
    ResultCode.ECDH: "a key is not a valid P-256 key, or ECDH failed",
    ResultCode.NO_SERVER_KEY: "no server key pair under that key id",
    ResultCode.NOT_INITED: "the library is not initialised",
    ResultCode.INVALID_PARAM: "invalid parameter: a null pointer, a zero or oversized length, or a buffer too small",
    ResultCode.OUT_OF_MEMORY: "out of memory; nothing was changed",
    ResultCode.REPLAYED_PACKAGE: "data package already accepted, or older than the replay window",
    ResultCode.SEQUENCE_EXHAUSTED: "the Session has used up its sequence numbers; run a new handshake",
    ResultCode.PROFILE_REQUIRED: "the Session requires the hardened profile, and the package or peer lacks it",
}


class Error(Exception):
    """A non-zero result of the library.

    code: the result code (a ResultCode, or a plain int for a value the
    library never returns); name: its name in sorvex.h
    ("Sorvex_ErrTagMismatch"); function: the export that returned it."""

    def __init__(self, code, function=None):
        try:
            code = ResultCode(code)
            name, message = code.c_name, code.message
        except ValueError:
            name, message = f"Sorvex_Err{int(code)}", "unknown result code"
        self.code = code
        self.name = name
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{int(code)} ({name}): {message}")


def check(code, function):
    """Raises Error for a non-zero result code."""
    if code != 0:
        raise Error(code, function)
