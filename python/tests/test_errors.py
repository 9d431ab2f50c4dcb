# SPDX-License-Identifier: Apache-2.0
# Result codes reach Python as sorvex.Error with the code, its name and the
# export; a few refusals come from the package itself before the library is
# called (fixed-size arguments of another size).
from typing import Any, Callable, List, Optional, Tuple

import pytest

import sorvex
from sorvex import ResultCode as R


def test_error_carries_code_name_and_export() -> None:
    e = sorvex.Error(9, "Sorvex_DecECDHPackage")
    assert e.code is R.TAG_MISMATCH and e.name == "Sorvex_ErrTagMismatch"
    assert e.function == "Sorvex_DecECDHPackage"
    assert str(e) == "Sorvex_DecECDHPackage: 9 (Sorvex_ErrTagMismatch): the package tag does not verify"
    unknown = sorvex.Error(99)
    assert unknown.code == 99 and unknown.name == "Sorvex_ErrUnknown" and "unknown result code" in str(unknown)


def request_with_format_marker(lib: sorvex.Library, marker: int) -> bytes:
    with sorvex.Session() as s:
        request = bytearray(s.build_request(3, bytes(32), bytes(32), b"x"))
    request[5] = marker
    return bytes(request)


def twice(lib: sorvex.Library, then: Callable[[], Any]) -> Any:
    lib.fini()
    return then()


def closed_session() -> sorvex.Session:
    s = sorvex.Session()
    s.close()
    return s


# (what, call, code, export)
CASES: List[Tuple[str, Callable[[sorvex.Library], Any], R, Optional[str]]] = [
    ("start marker", lambda lib: sorvex.Session().open(b"#" * 50), R.BAD_START_MARKER, "Sorvex_DecECDHPackage"),
    ("header alone", lambda lib: sorvex.Session().open(b"$\x02\x00\x00\x08"), R.PACKAGE_TOO_SHORT, None),
    ("seal nothing", lambda lib: sorvex.Session().seal(b""), R.INVALID_PARAM, "Sorvex_EncECDHDataPackage"),
    ("seal 1201 bytes", lambda lib: sorvex.Session().seal(bytes(1201)), R.DATA_TOO_LONG, None),
    ("payload of 1153", lambda lib: sorvex.Session().build_request(1, bytes(32), bytes(32), bytes(1153)),
     R.DATA_TOO_LONG, "Sorvex_EncECDHReqPackage"),
    ("payload beyond 16 bits", lambda lib: sorvex.Session().build_request(1, bytes(32), bytes(32), bytes(70000)),
     R.DATA_TOO_LONG, None),
    ("empty cache", lambda lib: lib.get_master_key(bytes(91)), R.MT_KEY_NOT_FOUND, "Sorvex_GetMTKey"),
    ("short request", lambda lib: lib.public_key_from_request(bytes(133)), R.PACKAGE_TOO_SHORT, None),
    ("format marker 2", lambda lib: lib.public_key_from_request(request_with_format_marker(lib, 2)),
     R.BAD_FORMAT_MARKER, "Sorvex_GetPublicKeyFromReq"),
    ("peer key that does not parse", lambda lib: lib.generate_master_key(bytes(91)), R.KEY_PARSE, None),
    ("server key id not installed", lambda lib: lib.server_generate_master_key(200, bytes(91)), R.NO_SERVER_KEY,
     None),
    ("closed Session, seal", lambda lib: closed_session().seal(b"x"), R.INVALID_PARAM, None),
    ("closed Session, key pair", lambda lib: closed_session().key_pair(), R.NULL_SESSION,
     "Sorvex_GetKeyPairFromSession"),
    ("fini twice", lambda lib: twice(lib, lib.fini), R.NOT_INITED, "Sorvex_FiniLib"),
    ("session key after fini", lambda lib: twice(lib, lib.generate_session_key), R.RANDOM, None),
    ("key pair after fini", lambda lib: twice(lib, lib.generate_key_pair), R.DRBG_SEED, None),
    # refused before the library is called
    ("90-byte peer key", lambda lib: lib.generate_master_key(bytes(90)), R.INVALID_PARAM, "Sorvex_GenerateMasterKey"),
    ("31-byte session key", lambda lib: sorvex.Session().set_session_key(bytes(31)), R.INVALID_PARAM, None),
    ("129-byte own key", lambda lib: lib.set_own_key_pair(bytes(91), bytes(129)), R.INVALID_PARAM, None),
    ("request shorter than it announces",
     lambda lib: sorvex.Session().server_open_request(bytes(166 + 4), 5), R.INVALID_PARAM, None),
]


@pytest.mark.parametrize("what,call,code,function", CASES, ids=[c[0] for c in CASES])
def test_refusals_raise_their_code(
    lib: sorvex.Library, what: str, call: Callable[[sorvex.Library], Any], code: R, function: Optional[str]
) -> None:
    with pytest.raises(sorvex.Error) as refused:
        call(lib)
    assert refused.value.code == code
    assert refused.value.name == code.c_name
    if function:
        assert refused.value.function == function


def test_server_role_refuses_a_request_for_a_key_id_it_lacks(lib: sorvex.Library) -> None:
    request = request_with_format_marker(lib, 1)  # key id 3, never installed
    lib.set_user_type(sorvex.UserType.SERVER)
    with pytest.raises(sorvex.Error) as refused, sorvex.Session() as s:
        s.open(request)
    assert refused.value.code == R.NO_SERVER_KEY


def test_strings_are_not_bytes(lib: sorvex.Library) -> None:
    with pytest.raises(TypeError), sorvex.Session() as s:
        s.seal("text")  # type: ignore[arg-type]


def test_profiles_need_a_library_that_has_them(lib: sorvex.Library) -> None:
    with sorvex.Session() as s:
        if hasattr(lib.native, "Sorvex_SetSessionProfile"):
            with pytest.raises(sorvex.Error) as refused:
                s.set_profile(7)
            assert refused.value.code == R.INVALID_PARAM
            assert s.hardened_active() is False
        else:
            with pytest.raises(NotImplementedError):
                s.set_profile(sorvex.Profile.OFFER)


def test_import_names_the_library_it_cannot_load(tmp_path: Any) -> None:
    import os
    import subprocess
    import sys

    env = dict(os.environ, SORVEX_LIBRARY=str(tmp_path / "libmissing.so"))
    source = os.path.dirname(os.path.dirname(sorvex.__file__))
    run = subprocess.run([sys.executable, "-c", "import sorvex"], env=env, cwd=source, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and "libmissing.so" in run.stderr
