# SPDX-License-Identifier: Apache-2.0
# What a Python user can get wrong and is now told about: ints and strs where
# bytes belong, key ids out of range, a Session closed from several threads,
# refusals across processes, calls that do nothing, a key pair that is none,
# and the exception classes by meaning.
import pickle
import sys
import threading
from concurrent.futures import ProcessPoolExecutor
import multiprocessing
from typing import Any, Callable, List, Tuple, Type

import pytest

import sorvex
from sorvex import ResultCode as R


def test_bytes_arguments_take_no_ints_and_no_strs(lib: sorvex.Library) -> None:
    # bytes(32) would be 32 zero bytes: an all-zero key nobody chose.
    wrong: List[Any] = [32, 5, "$\x02", 91, 121]
    with sorvex.Session() as s:
        calls: List[Callable[[], object]] = [
            lambda: s.set_session_key(wrong[0]),
            lambda: s.seal(wrong[1]),
            lambda: s.open(wrong[2]),
            lambda: lib.generate_master_key(wrong[3]),
            lambda: lib.set_own_key_pair(wrong[3], wrong[4]),
            lambda: s.build_request(1, wrong[0], bytes(32)),
        ]
        for call in calls:
            with pytest.raises(TypeError):
                call()
        s.set_session_key(bytearray(32))
        assert s.seal(memoryview(b"ok"))


KEY_ID_CASES: List[Tuple[Any, Type[Exception]]] = [("7", TypeError), (7.0, TypeError), (True, TypeError),
                                                   (300, ValueError), (-1, ValueError), (256, ValueError)]


@pytest.mark.parametrize("key_id,raised", KEY_ID_CASES, ids=[repr(c[0]) for c in KEY_ID_CASES])
def test_key_ids_outside_a_byte_are_refused(lib: sorvex.Library, key_id: Any, raised: Type[Exception]) -> None:
    pair = lib.generate_key_pair()
    with sorvex.Session() as s:
        with pytest.raises(raised):
            s.build_request(key_id, bytes(32), bytes(32))
        with pytest.raises(raised):
            lib.set_server_key_pair(key_id, pair.public_key, pair.private_key)
        with pytest.raises(raised):
            s.update(key_id, bytes(91))
    # 255 is the largest id a request can name.
    lib.set_server_key_pair(255, pair.public_key, pair.private_key)
    assert lib.server_generate_master_key(255, pair.public_key)


def test_a_session_closed_from_eight_threads_at_once_is_destroyed_once(lib: sorvex.Library) -> None:
    # Eight threads close the same Session at once, round after round, with
    # the interpreter switching threads as often as it can.
    rounds = 3000
    box: List[sorvex.Session] = []
    start, done = threading.Barrier(8), threading.Barrier(8)

    def close_together(first: bool) -> None:
        for _ in range(rounds):
            if first:
                box[:] = [sorvex.Session()]
            start.wait()
            box[0].close()
            done.wait()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=close_together, args=(i == 0,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert box[0].closed


def refuse_in_a_worker(code: int) -> None:
    raise sorvex.Error(code, "Sorvex_DecECDHPackage")


def test_errors_survive_pickling_and_process_pools(lib: sorvex.Library) -> None:
    for code in (9, 27, 28, 29, 99):
        e = sorvex.Error(code, "Sorvex_DecECDHPackage")
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is type(e) and back.code == e.code and back.name == e.name
        assert back.function == e.function and str(back) == str(e)
    nothing = pickle.loads(pickle.dumps(sorvex.NothingDone("why", "Sorvex_DecECDHPackage")))
    assert isinstance(nothing, sorvex.NothingDone) and nothing.reason == "why"
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        with pytest.raises(sorvex.AuthenticationError) as refused:
            pool.submit(refuse_in_a_worker, 9).result(timeout=60)
    assert refused.value.code == R.TAG_MISMATCH


CLASS_CASES: List[Tuple[int, Type[sorvex.Error], Tuple[Type[BaseException], ...]]] = [
    (9, sorvex.AuthenticationError, ()),
    (29, sorvex.ReplayError, ()),
    (33, sorvex.WrongRoleError, ()),
    (27, sorvex.InvalidInputError, (ValueError,)),
    (14, sorvex.InvalidInputError, (ValueError,)),
    (22, sorvex.KeyFormatError, (ValueError,)),
    (24, sorvex.KeyNotFoundError, (LookupError,)),
    (28, sorvex.OutOfMemoryError, (MemoryError,)),
    (21, sorvex.NotReadyError, ()),
    (32, sorvex.SessionStateError, ()),
    (13, sorvex.CryptoError, ()),
    (99, sorvex.Error, ()),
]


@pytest.mark.parametrize("code,cls,also", CLASS_CASES, ids=[str(c[0]) for c in CLASS_CASES])
def test_each_code_raises_the_class_of_its_meaning(
    code: int, cls: Type[sorvex.Error], also: Tuple[Type[BaseException], ...]
) -> None:
    e = sorvex.Error(code)
    assert type(e) is cls and isinstance(e, sorvex.Error)
    assert all(isinstance(e, base) for base in also)
    assert e.code == code and e.name == sorvex.library.result_texts(code)[0]


def test_calls_that_do_nothing_raise_instead_of_returning_nothing(lib: sorvex.Library) -> None:
    with sorvex.Session() as s:
        with pytest.raises(sorvex.NothingDone):
            s.open(b"$\x07\x00\x00\x00" + bytes(40))  # an unknown package type
        with pytest.raises(sorvex.NothingDone):
            s.update(1, bytes(91))  # no request was opened
        lib.set_user_type(5)  # a role that builds and reads no request
        with pytest.raises(sorvex.NothingDone):
            s.build_request(1, bytes(32), bytes(32), b"x")
    lib.set_user_type(sorvex.UserType.CLIENT)


def test_key_pairs_are_checked_before_they_are_installed(lib: sorvex.Library) -> None:
    a, b = lib.generate_key_pair(), lib.generate_key_pair()
    lib.check_key_pair(a.public_key, a.private_key)
    installs: List[Callable[[], None]] = [
        lambda: lib.set_own_key_pair(a.public_key, b.private_key),
        lambda: lib.set_server_key_pair(3, a.public_key, b.private_key),
    ]
    for install in installs:
        with pytest.raises(sorvex.KeyFormatError) as refused:
            install()
        assert refused.value.code == R.ECDH
    with pytest.raises(sorvex.KeyFormatError):
        lib.set_server_key_pair(3, a.public_key, bytes(121))
    with pytest.raises(sorvex.KeyNotFoundError):
        lib.server_generate_master_key(3, b.public_key)  # nothing was installed


def test_repr_leaves_private_and_master_keys_out(lib: sorvex.Library) -> None:
    pair = lib.generate_key_pair()
    assert pair.private_key.hex() not in repr(pair) and repr(pair.private_key) not in repr(pair)
    assert repr(pair.public_key) in repr(pair)
    keys = sorvex.SessionKeyPair(1, bytes(91), b"\x42" * 32)
    assert repr(b"\x42" * 32) not in repr(keys)


def test_one_process_serves_both_ends_with_roles_per_session(lib: sorvex.Library) -> None:
    server, client = lib.generate_key_pair(), lib.generate_key_pair()
    lib.set_server_key_pair(7, server.public_key, server.private_key)
    lib.set_own_key_pair(client.public_key, client.private_key)
    lib.set_user_type(sorvex.UserType.SERVER)  # the client Session does not follow it
    with sorvex.Session(role=sorvex.Role.CLIENT) as c, sorvex.Session(role=sorvex.Role.SERVER) as s:
        assert c.role == sorvex.Role.CLIENT and s.role == sorvex.Role.SERVER
        request = c.build_request(7, lib.generate_master_key(server.public_key), lib.generate_session_key(), b"hi")
        # A request with a body, received in the client role (before the
        # server side has cached the master key for this client).
        with sorvex.Session(role=sorvex.Role.CLIENT) as wrong, pytest.raises(sorvex.WrongRoleError):
            wrong.open(request)
        assert s.open(request) == b"hi"
        assert c.open(s.update(7, s.peer_public_key())) == b""
        assert s.open(c.seal(b"up")) == b"up" and c.open(s.seal(b"down")) == b"down"
    with sorvex.Session() as fresh, pytest.raises(sorvex.SessionStateError) as refused:
        fresh.seal(b"secret")
    assert refused.value.code == R.NO_SESSION_KEY
