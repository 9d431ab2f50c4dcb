# SPDX-License-Identifier: Apache-2.0
# The C demo host's own packages (sorvex-demo --save-packages) read and
# rebuilt from Python: with the keys the demo saved beside them, Python opens
# the client's request and the server's update, opens every data package and
# seals the demo's data packages again byte for byte; the demo's forged
# package is refused.
#
# The demo program: $SORVEX_DEMO, else build/examples/demo/sorvex-demo of the
# source tree (the test is skipped when neither exists and SORVEX_DEMO is
# unset).
import os
import pathlib
import subprocess
from typing import Any, Dict

import pytest

import sorvex

ROOT = pathlib.Path(__file__).resolve().parents[2]
MESSAGES = 3
SIZE = 64


def demo_program() -> pathlib.Path:
    named = os.environ.get("SORVEX_DEMO")
    if named:
        return pathlib.Path(named)
    default = ROOT / "build" / "examples" / "demo" / "sorvex-demo"
    if not default.exists():
        pytest.skip("no sorvex-demo built (set SORVEX_DEMO)")
    return default


def message(sender: str, index: int, size: int) -> bytes:
    # The demo's data: "<sender> message <i>: " and filler, cut to size.
    text = f"{sender} message {index}: "
    while len(text) < size:
        text += "the quick brown fox jumps over the lazy dog. "
    return text[:size].encode()


@pytest.fixture(scope="module")
def saved(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Any]:
    folder = tmp_path_factory.mktemp("demo") / "packages"
    run = subprocess.run(
        [str(demo_program()), "--save-packages", str(folder), "--messages", str(MESSAGES), "--size", str(SIZE)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    files = {p.name: p.read_bytes() for p in folder.iterdir()}
    return {
        "files": files,
        "master": bytes.fromhex(files["master-key.hex"].decode().strip()),
        "session": bytes.fromhex(files["session-key.hex"].decode().strip()),
    }


def named(saved: Dict[str, Any], suffix: str) -> bytes:
    (name,) = [n for n in saved["files"] if n.endswith(suffix)]
    data: bytes = saved["files"][name]
    return data


def keyed_session(saved: Dict[str, Any], peer: bytes = bytes(91)) -> sorvex.Session:
    s = sorvex.Session()
    s.set_key_pair(7, peer, saved["master"])
    s.set_session_key(saved["session"])
    s.use_session_key_for_tags()  # the demo's default
    return s


def test_handshake_packages_open_with_the_saved_master_key(lib: sorvex.Library, saved: Dict[str, Any]) -> None:
    request, update = named(saved, "-client-request.pkg"), named(saved, "-server-update.pkg")
    client_key = lib.public_key_from_request(request)
    server_key = lib.public_key_from_request(update)
    assert client_key.key_id == server_key.key_id == 7
    # The client role finds the master key in the cache instead of deriving it.
    for sender in (client_key, server_key):
        lib.save_master_key(sender.public_key, saved["master"])
    with sorvex.Session() as s:
        assert s.open(request) == b"hello, server"
        assert s.peer_public_key() == client_key.public_key
        assert s.open(update) == b""
        assert s.peer_public_key() == server_key.public_key
        # Both carried the saved session key: the Session now reads the data.
        s.use_session_key_for_tags()
        assert s.open(named(saved, "-client-data-1.pkg")) == message("client", 1, SIZE)


@pytest.mark.parametrize("sender", ["client", "server"])
def test_data_packages_open_and_seal_to_the_same_bytes(lib: sorvex.Library, saved: Dict[str, Any], sender: str) -> None:
    with keyed_session(saved) as reader, keyed_session(saved) as writer:
        for i in range(1, MESSAGES + 1):
            package = named(saved, f"-{sender}-data-{i}.pkg")
            assert reader.open(package) == message(sender, i, SIZE)
            # Same keys, same sequence number (both sides count from 2): same bytes.
            assert writer.seal(message(sender, i, SIZE)) == package
        with pytest.raises(sorvex.Error) as replay:
            reader.open(named(saved, f"-{sender}-data-1.pkg"))
        assert replay.value.code == sorvex.ResultCode.REPLAYED_PACKAGE


def test_the_forged_package_is_refused(lib: sorvex.Library, saved: Dict[str, Any]) -> None:
    with keyed_session(saved) as s, pytest.raises(sorvex.Error) as refused:
        s.open(named(saved, ".forged"))
    assert refused.value.code == sorvex.ResultCode.TAG_MISMATCH
