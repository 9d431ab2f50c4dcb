# SPDX-License-Identifier: Apache-2.0
# A whole handshake between two processes over a loopback socket: this
# process is the client, tests/peer_server.py the server (the role is
# process-wide, so each side needs a process of its own).
import os
import pathlib
import socket
import subprocess
import sys
from typing import Iterator, Tuple

import pytest

import sorvex
from framing import receive_frame, send_frame

PEER = pathlib.Path(__file__).with_name("peer_server.py")


@pytest.fixture(params=["base", "offer"])
def profile(request: pytest.FixtureRequest, lib: sorvex.Library) -> str:
    if request.param == "offer" and not hasattr(lib.native, "Sorvex_SetSessionProfile"):
        pytest.skip("the library has no hardened profile")
    return str(request.param)


@pytest.fixture
def server(profile: str) -> Iterator[Tuple[int, bytes]]:
    process = subprocess.Popen(
        [sys.executable, str(PEER), profile], stdout=subprocess.PIPE, text=True, env=dict(os.environ)
    )
    try:
        assert process.stdout is not None
        words = process.stdout.readline().split()
        assert words[:1] == ["PORT"] and words[2:3] == ["KEY"], f"the server said {words!r}"
        yield int(words[1]), bytes.fromhex(words[3])
        assert process.wait(timeout=20) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_handshake_data_both_ways_and_refusals(lib: sorvex.Library, profile: str, server: Tuple[int, bytes]) -> None:
    port, server_key = server
    pair = lib.generate_key_pair()
    lib.set_own_key_pair(pair.public_key, pair.private_key)
    with socket.create_connection(("127.0.0.1", port), timeout=20) as sock, sorvex.Session() as session:
        if profile == "offer":
            session.set_profile(sorvex.Profile.OFFER)
        master = lib.generate_master_key(server_key)
        request = session.build_request(7, master, lib.generate_session_key(), b"hello from python")
        overhead = len(request) - len(b"hello from python")
        if profile == "base":
            assert overhead == sorvex.REQUEST_OVERHEAD
        else:  # the offer travels in extension bytes
            assert sorvex.REQUEST_OVERHEAD < overhead <= sorvex.HARDENED_REQUEST_OVERHEAD
        send_frame(sock, request)

        update = receive_frame(sock)
        assert session.open(update) == b""  # an answer has no body
        # The library accepts any sender key: the client checks it is the server's.
        assert session.peer_public_key() == server_key
        hardened = b"hardened " if profile == "offer" else b""
        assert session.open(receive_frame(sock)) == hardened + b"payload: hello from python"
        if profile == "offer":
            assert session.hardened_active()

        sent = []
        for i, size in enumerate((1, 100, sorvex.DATA_MAX - len(b"echo: "))):
            data = bytes([i]) * size
            package = session.seal(data)
            sent.append(package)
            send_frame(sock, package)
            answer = receive_frame(sock)
            assert session.open(answer) == b"echo: " + data
        # The server's last package again: a replay to this side.
        with pytest.raises(sorvex.Error) as refused:
            session.open(answer)
        assert refused.value.code == sorvex.ResultCode.REPLAYED_PACKAGE

        # The server refuses a replay and a package with a changed sequence number.
        send_frame(sock, sent[0])
        assert receive_frame(sock) == b"refused Sorvex_ErrReplayedPackage"
        tampered = bytearray(session.seal(b"changed"))
        tampered[10] ^= 1
        send_frame(sock, bytes(tampered))
        assert receive_frame(sock) == b"refused Sorvex_ErrTagMismatch"
        send_frame(sock, b"")
        assert receive_frame(sock) == b""
