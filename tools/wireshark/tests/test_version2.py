# SPDX-License-Identifier: Apache-2.0
# sorvex.lua on version 2 of the hardened profile, over a capture of the
# known answers (make_capture.py --vectors): every field it shows equals the
# vectors' bytes; with their key log the offer's MAC and mark are checked, the
# acceptance's sentinel key is checked, the sentinel update after an offer is
# flagged as a stripped offer, and the version 2 data packages are shown as
# out of the key log's reach; version 1 goes on as before. Damaged version 2
# packages: never a Lua error.
import pathlib
import struct
import sys

import pytest

import make_capture
from pcap_writer import CLIENT, SERVER, Capture
from test_dissector import ROOT, tshark

sys.path.insert(0, str(ROOT / "tools" / "fixtures"))
import frame  # noqa: E402  (the independent reference's base frame: the base tag of a changed package)

STRIPPED = "Stripped offer detected: the update carries the sentinel key of the client's offer"
NOT_SENTINEL = "Version 2 acceptance without the offer's sentinel key: a client refuses it"
EPHEMERAL = "Version 2: keyed from ephemeral keys, which no key log holds (forward secrecy); not checked"
EPHEMERAL_MAC = ("Version 2 acceptance MAC: keyed from ephemeral keys, which no key log holds (forward secrecy); "
                 "not checked")
TAG_WRONG = "Tag wrong: the package was changed on the way"
OURS = (STRIPPED, NOT_SENTINEL, EPHEMERAL, EPHEMERAL_MAC, TAG_WRONG)


@pytest.fixture(scope="module")
def vectors():
    return make_capture.read_vectors()


@pytest.fixture(scope="module")
def capture(tmp_path_factory, vectors):
    folder = tmp_path_factory.mktemp("v2")
    conversations = make_capture.vector_conversations(vectors)
    make_capture.vector_capture(conversations).write(folder / "vectors.pcap")
    (folder / "keys.log").write_text(make_capture.vector_key_log(vectors))
    return folder / "vectors.pcap", folder / "keys.log", [p for _, c in conversations for _, p in c]


def hexed(values):
    return [v.replace(":", "").lower() for v in values]


def test_the_fields_of_version_2(capture, vectors):
    """Without a key log: kind, version, T (as a time and in ns), mark, x(F),
    the 16-byte MAC, the key phase and the Poly1305 tag, at their offsets."""
    path, _, packages = capture
    names = ["sorvex.profile.kind", "sorvex.profile.version", "sorvex.profile.timestamp",
             "sorvex.profile.timestamp_ns", "sorvex.profile.mark", "sorvex.profile.ephemeral_x",
             "sorvex.profile.mac", "sorvex.profile.phase", "sorvex.profile.poly1305", "sorvex.carried_key"]
    values = tshark(path, names)
    offer, acceptance = vectors["kHardenedV2OfferRequest"], vectors["kHardenedV2AcceptUpdate"]
    v1_offer = vectors["kHardenedOfferRequest"]
    # Version 2, the stripped offer (its sentinel update carries no extension), version 1.
    assert [int(k) for k in values["sorvex.profile.kind"]] == [1, 2, 4, 4, 1, 1, 2, 3, 3]
    assert [int(k) for k in values["sorvex.profile.version"]] == [1, 2, 1, 1, 1]
    assert values["sorvex.profile.timestamp"][:2] == ["Jan  1, 2026 00:00:00.000000000 UTC"] * 2
    assert [int(t) for t in values["sorvex.profile.timestamp_ns"]] == \
        [1767225600 * 10**9] * 2 + [int.from_bytes(v1_offer[5:13], "big")]
    assert hexed(values["sorvex.profile.mark"]) == [vectors["kHardenedV2Mark"].hex()] * 2 + [v1_offer[13:21].hex()]
    assert hexed(values["sorvex.profile.ephemeral_x"]) == [vectors["kHardenedV2ServerEphemeralX"].hex()]
    assert hexed(values["sorvex.profile.mac"]) == [offer[21:53].hex(), vectors["kHardenedV2AcceptMac"].hex(),
                                                   offer[21:53].hex(), v1_offer[21:53].hex(),
                                                   vectors["kHardenedAcceptUpdate"][21:53].hex()]
    assert acceptance[37:53] == vectors["kHardenedV2AcceptMac"]
    assert [int(p) for p in values["sorvex.profile.phase"]] == [0, 0]
    assert hexed(values["sorvex.profile.poly1305"]) == [p[4:20].hex() for p in packages if p[1] == 2]
    assert values["sorvex.carried_key"] == []


def test_what_the_key_log_checks(capture):
    """With the key log: both offers' MACs verified, the mark tells version 2
    from version 1, the acceptance carries S*, the update after the offer
    carries S* too (stripped offer), the version 2 data packages have their
    base tag checked and are not opened, version 1 opens as before."""
    path, key_log, _ = capture
    names = ["sorvex.kind", "sorvex.verdict", "sorvex.plaintext", "sorvex.profile.offer_mac_check",
             "sorvex.profile.mark_check", "sorvex.carried_key", "_ws.expert.message", "_ws.col.Info"]
    values = tshark(path, names, "-o", f"sorvex.key_log:{key_log}")
    assert values["sorvex.kind"] == ["Request", "Update", "Data", "Data"] + ["Request", "Update"] + \
        ["Request", "Update", "Data", "Data"]
    assert values["sorvex.verdict"] == ["tag verified", "tag verified", "base tag verified", "base tag verified"] + \
        ["tag verified"] * 6
    # The offers' body opens under the key they carry; no version 2 data is opened.
    assert [bytes.fromhex(v.replace(":", "")) for v in values["sorvex.plaintext"]] == \
        [b"hello, server"] * 3 + [b"hello"] * 2
    assert values["sorvex.profile.offer_mac_check"] == ["verified"] * 3
    assert values["sorvex.profile.mark_check"] == ["verified: a version 2 offer"] * 2 + ["no mark: a version 1 offer"]
    assert values["sorvex.carried_key"] == [
        "the sentinel key S* of the offer, as a version 2 acceptance carries",
        "the sentinel key S* of the client's offer: stripped offer detected"]
    assert [m for m in values["_ws.expert.message"] if m in OURS] == [EPHEMERAL_MAC, EPHEMERAL, EPHEMERAL, STRIPPED]
    assert any("stripped offer detected" in info for info in values["_ws.col.Info"])


def retagged(package, master_key, **changes):
    """package with bytes changed (offset: value) and its base tag computed
    again under the master key: what only the profile's own checks can catch."""
    b = bytearray(package)
    for offset, value in changes.items():
        b[int(offset[1:])] = value
    fixed = (134 if b[1] == 1 else 11) + b[2]
    body = bytes(b[fixed:-32])
    return bytes(b[:-32]) + frame.Trace(bytes(b[:fixed]), body, master_key).tag


def test_forged_version_2_handshakes(tmp_path, vectors):
    """Re-tagged under the master key, so the base tag verifies: an offer
    whose MAC was changed is wrong (offer MAC); one whose mark was changed
    reads as a version 1 offer (its MAC then fails too); an acceptance that
    carries the offer's own key instead of S* is refused; a base update that
    carries the offer's key is no stripped offer."""
    m = vectors["kMasterKey"]
    offer, acceptance = vectors["kHardenedV2OfferRequest"], vectors["kHardenedV2AcceptUpdate"]
    sentinel_update = vectors["kHardenedV2SentinelUpdate"]
    carried_offer_key = offer[61:93]  # ENC(x(E)): the offer's own carried key
    capture = Capture()
    conversations = [
        [(CLIENT, retagged(offer, m, o21=offer[21] ^ 1))],
        [(CLIENT, retagged(offer, m, o13=offer[13] ^ 1))],
        [(CLIENT, offer), (SERVER, retagged(acceptance[:61] + carried_offer_key + acceptance[93:], m))],
        [(CLIENT, offer), (SERVER, retagged(sentinel_update[:11] + carried_offer_key + sentinel_update[43:], m))],
    ]
    for n, packages in enumerate(conversations):
        capture.port = {CLIENT: 41001 + 2 * n, SERVER: 41002 + 2 * n}
        for sender, package in packages:
            capture.udp(sender, package)
    capture.write(tmp_path / "forged.pcap")
    (tmp_path / "keys.log").write_text(make_capture.vector_key_log(vectors))
    values = tshark(tmp_path / "forged.pcap", ["sorvex.verdict", "sorvex.profile.offer_mac_check",
                                                "sorvex.profile.mark_check", "sorvex.carried_key",
                                                "_ws.expert.message"],
                    "-o", f"sorvex.key_log:{tmp_path / 'keys.log'}")
    assert values["sorvex.verdict"] == ["tag wrong", "tag wrong"] + ["tag verified"] * 4
    assert values["sorvex.profile.offer_mac_check"] == ["wrong", "wrong", "verified", "verified"]
    assert values["sorvex.profile.mark_check"] == ["verified: a version 2 offer", "no mark: a version 1 offer",
                                                   "verified: a version 2 offer", "verified: a version 2 offer"]
    assert values["sorvex.carried_key"] == ["not the sentinel key S* of the offer",
                                            "the request's own session key (the server did not offer)"]
    experts = [m for m in values["_ws.expert.message"] if m in OURS]
    assert experts.count(TAG_WRONG) == 4 and NOT_SENTINEL in experts and STRIPPED not in experts


def test_damaged_version_2_packages(tmp_path, capture, vectors):
    """Cut in the extension, an unknown kind or version, a body that runs
    past the frame: dissected without a Lua error, and no profile field
    for what is not the profile's."""
    _, key_log, _ = capture
    offer, acceptance = vectors["kHardenedV2OfferRequest"], vectors["kHardenedV2AcceptUpdate"]
    data = vectors["kHardenedV2DataClientHello"]
    cases = [offer[:30], acceptance[:4] + b"\x03" + acceptance[5:], data[:3] + b"\x06" + data[4:],
             data[:40], offer[:-1], acceptance[:120]]
    capture = Capture(ports=(40001, 46113))
    for package in cases:
        capture.udp(CLIENT, package)
    capture.write(tmp_path / "damaged.pcap")
    values = tshark(tmp_path / "damaged.pcap", ["sorvex.marker", "sorvex.profile.kind", "sorvex.profile.phase"],
                    "-o", "sorvex.port:46113", "-o", f"sorvex.key_log:{key_log}")
    assert len(values["sorvex.marker"]) == len(cases)
    # Only the cut data package (its extension whole) and the cut offer and acceptance keep a kind.
    assert [int(k) for k in values["sorvex.profile.kind"]] == [4, 1, 2]
    assert [int(p) for p in values["sorvex.profile.phase"]] == [0]


def test_make_capture_writes_the_vectors(tmp_path):
    """make_capture.py --vectors: the capture and the key log it documents."""
    import subprocess
    run = subprocess.run([sys.executable, str(ROOT / "tools" / "wireshark" / "make_capture.py"), "--vectors",
                          str(tmp_path / "v.pcap"), "--key-log", str(tmp_path / "keys.log")],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert len((tmp_path / "keys.log").read_text().splitlines()) == 2
    magic, = struct.unpack_from("<I", (tmp_path / "v.pcap").read_bytes())
    assert magic == 0xA1B2C3D4
