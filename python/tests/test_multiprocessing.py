# SPDX-License-Identifier: Apache-2.0
# What the Python page of the manual advises for multiprocessing: workers started with "spawn"
# each have a library state of their own (role and generator), apart from
# the parent's and from each other's.
import multiprocessing
from typing import Tuple

import sorvex


def role_of_this_process() -> str:
    # The role shows in the first refusal of an oversized request for a key
    # id nobody installed: the server role looks the key id up first (24),
    # the client role refuses the length (14).
    with sorvex.Session() as s:
        try:
            s.build_request(99, bytes(32), bytes(32), bytes(2000))
        except sorvex.Error as e:
            return {int(sorvex.ResultCode.NO_SERVER_KEY): "server", int(sorvex.ResultCode.DATA_TOO_LONG): "client"}[
                int(e.code)
            ]
    raise AssertionError("an oversized request was built")


def server_worker(_: int) -> Tuple[str, bytes]:
    lib = sorvex.library.init(4)
    lib.set_user_type(sorvex.UserType.SERVER)
    return role_of_this_process(), lib.generate_session_key()


def test_spawned_workers_have_their_own_library_state(lib: sorvex.Library) -> None:
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.map(server_worker, range(2))
    assert [role for role, _ in results] == ["server", "server"]
    assert results[0][1] != results[1][1]
    assert role_of_this_process() == "client"  # the workers' role stayed in the workers
