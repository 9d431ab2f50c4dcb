# SPDX-License-Identifier: Apache-2.0
# sorvex.lua under tshark, against the demo host's own packages: they are
# written into captures (UDP, one package per datagram; TCP with the demo's
# 4-byte framing, frames split over segments and several in one segment),
# tshark dissects them with the script, and every field it shows must equal
# the field read from the saved bytes (which the demo's transcript vouches
# for: the size and first bytes of each). A capture of broken packages on the
# preference port checks the expert infos, and that the heuristics leave
# them alone.
#
# The demo program: $SORVEX_DEMO, else build/examples/demo/sorvex-demo.
import os
import pathlib
import re
import struct
import subprocess

import pytest

from pcap_writer import CLIENT, SERVER, Capture, framed

ROOT = pathlib.Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "tools" / "wireshark" / "sorvex.lua"
PORT = 46113  # no dissector of Wireshark's own claims it

# Fields of every package, of requests only, and the ones shown in hex.
HEADER_FIELDS = ["marker", "type", "ext_length", "body_length", "specific1", "specific2", "sequence",
                 "package_length", "frame_bytes", "body", "tag"]
REQUEST_FIELDS = ["format_marker", "key_id", "enc_session_key", "sender_key", "sender_key.x", "sender_key.y"]
EXPERTS = [f"sorvex.{name}" for name in ("bad_marker", "short_frame", "body_beyond_frame", "tag_cut",
                                          "bad_format_marker", "unknown_type", "trailing")]
BYTES_FIELDS = {"body", "tag", "enc_session_key", "sender_key", "sender_key.x", "sender_key.y"}


def fields_of(package):
    """Every field, read from the bytes by the package layout."""
    ext = package[2]
    body_length = struct.unpack_from(">H", package, 3 + ext)[0]
    fixed = (134 if package[1] == 1 else 11) + ext
    d = {
        "marker": package[0],
        "type": package[1],
        "ext_length": ext,
        "body_length": body_length,
        "specific1": package[5 + ext],
        "specific2": package[6 + ext],
        "sequence": struct.unpack_from(">I", package, 7 + ext)[0],
        "package_length": fixed + body_length + 32,
        "frame_bytes": len(package),
        "tag": package[fixed + body_length:][:32].hex(),
    }
    if body_length:
        d["body"] = package[fixed:fixed + body_length].hex()
    if package[1] == 1:
        key = package[43 + ext:134 + ext]
        assert key[26] == 0x04  # an uncompressed point after the 26-byte SPKI prefix
        d.update({
            "format_marker": package[5 + ext],
            "key_id": package[6 + ext],
            "enc_session_key": package[11 + ext:43 + ext].hex(),
            "sender_key": key.hex(),
            "sender_key.x": key[27:59].hex(),
            "sender_key.y": key[59:91].hex(),
        })
    return d


def tshark(capture, fields, *options):
    """One list of values per field, over all frames in order (a frame with
    several packages gives several)."""
    command = ["tshark", "-n", "-X", f"lua_script:{SCRIPT}", "-r", str(capture), *options, "-T", "fields",
               "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=|"]
    for name in fields:
        command += ["-e", name]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "Lua" not in run.stderr and "rror" not in run.stderr, run.stderr
    values = {name: [] for name in fields}
    for line in run.stdout.splitlines():
        for name, cell in zip(fields, line.split("\t")):
            if cell:
                values[name] += cell.split("|")
    return values


def normalised(name, values):
    bare = name.split(".", 1)[1]
    if bare in BYTES_FIELDS:
        return [v.replace(":", "").lower() for v in values]
    return [int(v, 0) for v in values]


def demo_program():
    named = os.environ.get("SORVEX_DEMO")
    if named:
        return pathlib.Path(named)
    default = ROOT / "build" / "examples" / "demo" / "sorvex-demo"
    if not default.exists():
        pytest.skip("no sorvex-demo built (set SORVEX_DEMO)")
    return default


@pytest.fixture(scope="module")
def demo_run(tmp_path_factory):
    """The demo's packages in the order they travelled, (sender, bytes),
    and its key log."""
    folder = tmp_path_factory.mktemp("demo") / "packages"
    key_log = folder.parent / "keys.log"
    run = subprocess.run([str(demo_program()), "--save-packages", str(folder), "--messages", "3",
                          "--key-log", str(key_log)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    packages = []
    for path in sorted(folder.iterdir()):
        if path.suffix in (".pkg", ".forged"):
            packages.append((CLIENT if "-client-" in path.name else SERVER, path.read_bytes()))
    assert len(packages) == 9
    # The transcript's line for every package sent (the tampered one aside)
    # gives its size and first bytes: the saved files are those packages.
    sent = re.findall(r"(\d+) bytes[^:\n]*: ((?:[0-9a-f]{2} )+)\.\.  -> (server|client)", run.stdout)
    assert len(sent) == 8, run.stdout
    for (size, head, receiver), (sender, package) in zip(sent, packages):
        assert (int(size), receiver != sender) == (len(package), True)
        assert package.startswith(bytes.fromhex(head))
    return packages, key_log


@pytest.fixture(scope="module")
def conversation(demo_run):
    return demo_run[0]


def compare(values, packages):
    for bare in HEADER_FIELDS + REQUEST_FIELDS:
        name = f"sorvex.{bare}"
        want = [fields_of(p)[bare] for p in packages if bare in fields_of(p)]
        assert normalised(name, values[name]) == want, name


ALL_FIELDS = [f"sorvex.{bare}" for bare in HEADER_FIELDS + REQUEST_FIELDS]


def test_udp_one_package_per_datagram(tmp_path, conversation):
    capture = Capture()
    for sender, package in conversation:
        capture.udp(sender, package)
    capture.write(tmp_path / "udp.pcap")
    values = tshark(tmp_path / "udp.pcap", ALL_FIELDS + EXPERTS)
    compare(values, [p for _, p in conversation])
    assert all(values[name] == [] for name in EXPERTS)


def test_tcp_with_the_demo_framing(tmp_path, conversation):
    # As the demo sends them: request, update, data each way, then the client's
    # replay of its last package, the tampered package and the empty frame.
    sent = list(conversation[:8]) + [conversation[6], conversation[8]]
    capture = Capture()
    capture.tcp_open()
    request = framed(sent[0][1])
    capture.tcp_send(CLIENT, request[:50])  # a frame over two segments
    capture.tcp_send(CLIENT, request[50:])
    for sender, package in sent[1:4]:
        capture.tcp_send(sender, framed(package))
    data = framed(sent[4][1])
    for piece in (data[:3], data[3:60], data[60:]):  # over three, the first inside the length
        capture.tcp_send(CLIENT, piece)
    for sender, package in sent[5:7]:
        capture.tcp_send(sender, framed(package))
    # Several frames in one segment: the last data package, replay, tamper, end.
    capture.tcp_send(SERVER, framed(sent[7][1]))
    capture.tcp_send(CLIENT, b"".join(framed(p) for _, p in sent[8:]) + framed(b""))
    capture.tcp_send(SERVER, framed(b""))
    capture.tcp_close()
    capture.write(tmp_path / "tcp.pcap")

    values = tshark(tmp_path / "tcp.pcap", ALL_FIELDS + ["sorvex.frame_length"] + EXPERTS)
    order = [p for _, p in sent[:7]] + [sent[7][1]] + [p for _, p in sent[8:]]
    compare(values, order)
    assert normalised("sorvex.frame_length", values["sorvex.frame_length"]) == [len(p) for p in order] + [0, 0]
    assert all(values[name] == [] for name in EXPERTS)


def data_with(package, **changes):
    b = bytearray(package)
    for offset, value in changes.get("set", {}).items():
        b[offset] = value
    return bytes(b[: changes.get("cut", len(b))]) + changes.get("append", b"")


def test_the_hardened_profiles_extensions(tmp_path):
    """The demo with --hardened: the offer, the acceptance and the sealed data
    packages show their kind, nonce, MAC or Poly1305 tag at their offsets."""
    folder = tmp_path / "hardened"
    run = subprocess.run([str(demo_program()), "--hardened", "--save-packages", str(folder), "--messages", "1"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    packages = [(CLIENT if "-client-" in path.name else SERVER, path.read_bytes())
                for path in sorted(folder.iterdir()) if path.suffix == ".pkg"]
    assert [p[2] for _, p in packages] == [50, 50, 17, 17]
    capture = Capture()
    for sender, package in packages:
        capture.udp(sender, package)
    capture.write(tmp_path / "hardened.pcap")
    names = ["sorvex.profile.kind", "sorvex.profile.version", "sorvex.profile.nonce", "sorvex.profile.mac",
             "sorvex.profile.poly1305", "sorvex.profile.ephemeral_x", "sorvex.profile.phase"]
    values = tshark(tmp_path / "hardened.pcap", names)
    hexed = {name: [v.replace(":", "").lower() for v in values[name]] for name in names[2:]}
    offer, acceptance = packages[0][1], packages[1][1]
    assert hexed["sorvex.profile.poly1305"] == [p[4:20].hex() for _, p in packages[2:]]
    # The demo asks for the newest version its library has: the acceptance says which.
    if acceptance[4] == 2:
        assert [int(v) for v in values["sorvex.profile.kind"]] == [1, 2, 4, 4]
        assert [int(v) for v in values["sorvex.profile.version"]] == [1, 2]
        assert hexed["sorvex.profile.nonce"] == [offer[5:21].hex()]
        assert hexed["sorvex.profile.ephemeral_x"] == [acceptance[5:37].hex()]
        assert hexed["sorvex.profile.mac"] == [offer[21:53].hex(), acceptance[37:53].hex()]
        assert [int(v) for v in values["sorvex.profile.phase"]] == [0, 0]
        return
    assert [int(v) for v in values["sorvex.profile.kind"]] == [1, 2, 3, 3]
    assert [int(v) for v in values["sorvex.profile.version"]] == [1, 1]
    assert hexed["sorvex.profile.nonce"] == [p[5:21].hex() for _, p in packages[:2]]
    assert hexed["sorvex.profile.mac"] == [p[21:53].hex() for _, p in packages[:2]]


def test_expert_infos_on_the_preference_port(tmp_path, conversation):
    request, data = conversation[0][1], conversation[2][1]
    cases = [  # (bytes, expert message expected or None)
        (data, None),
        (data_with(data, set={0: ord("#")}), "Start marker is not '$'"),
        (data[:7], "Frame shorter than the package's fixed part"),
        (request[:100], "Frame shorter than the package's fixed part"),
        (data[:11 + 10], "Announced body of 64 bytes runs past the end of the frame (10 of them present)"),
        (data[:-5], "Frame ends inside the tag"),
        (data_with(request, set={5: 2}), "Request format marker is not 1"),
        (data_with(data, set={1: 3}), "Unknown package type (the library ignores it)"),
        # Also the same sequence number as the first package, from the same side.
        (data + b"xy", "Sequence number already seen in this direction (a replay?)|"
                       "Bytes after the tag (not read by the library)"),
    ]
    capture = Capture(ports=(40001, PORT))
    for package, _ in cases:
        capture.udp(CLIENT, package)
    capture.write(tmp_path / "broken.pcap")

    run = subprocess.run(["tshark", "-n", "-X", f"lua_script:{SCRIPT}", "-o", f"sorvex.port:{PORT}", "-r",
                          str(tmp_path / "broken.pcap"), "-T", "fields", "-e", "frame.number", "-e", "sorvex.marker",
                          "-e", "_ws.expert.message", "-E", "occurrence=a", "-E", "aggregator=|"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    rows = [line.split("\t") for line in run.stdout.splitlines()]
    assert len(rows) == len(cases)
    for (package, message), (number, marker, experts) in zip(cases, rows):
        assert marker != "", f"frame {number} not dissected"
        assert experts == (message or ""), f"frame {number}"

    # Without the port, the heuristics claim only the sound package.
    claimed = tshark(tmp_path / "broken.pcap", ["frame.number", "sorvex.marker"])
    assert claimed["sorvex.marker"] == ["0x24"]


def kinds_and_links(capture, *options):
    values = tshark(capture, ["frame.number", "sorvex.kind", "sorvex.request_in", "sorvex.update_in",
                              "sorvex.first_seen_in"] + EXPERTS + ["sorvex.absurd_length", "sorvex.not_a_frame"],
                    "-2", "-Y", "sorvex", *options)
    return values


def test_tcp_raw_framing_and_labels(tmp_path, conversation):
    """Raw packages back to back (split and joined across segments) with the
    framing preference set to raw; the update is labelled and linked to its
    request, the client's replayed package is flagged."""
    sent = list(conversation[:8]) + [conversation[6]]
    capture = Capture()
    capture.tcp_open()
    request = sent[0][1]
    capture.tcp_send(CLIENT, request[:8])  # inside the header
    capture.tcp_send(CLIENT, request[8:])
    for sender, package in sent[1:7]:
        capture.tcp_send(sender, package)
    capture.tcp_send(SERVER, sent[7][1][:70])
    capture.tcp_send(SERVER, sent[7][1][70:])
    capture.tcp_send(CLIENT, sent[8][1])
    capture.tcp_close()
    capture.write(tmp_path / "raw.pcap")
    options = ("-o", "sorvex.tcp_framing:raw")
    values = tshark(tmp_path / "raw.pcap", ALL_FIELDS + EXPERTS, *options)
    order = [p for _, p in sent]
    compare(values, order)
    assert all(values[name] == [] for name in EXPERTS)

    labels = kinds_and_links(tmp_path / "raw.pcap", *options)
    assert labels["sorvex.kind"] == ["Request", "Update"] + ["Data"] * 7
    frames = [int(n) for n in labels["frame.number"]]
    request_frame, update_frame = frames[0], frames[1]
    assert [int(n) for n in labels["sorvex.request_in"]] == [request_frame]
    assert [int(n) for n in labels["sorvex.update_in"]] == [update_frame]
    # The replay repeats the client's sequence number of frame 8 (its third data package).
    first = [int(n) for n in labels["sorvex.first_seen_in"]]
    assert len(first) == 1 and first[0] < frames[-1]
    # The length framing's heuristic does not claim raw packages.
    assert tshark(tmp_path / "raw.pcap", ["sorvex.kind"])["sorvex.kind"] == []


def test_an_absurd_length_does_not_swallow_the_stream(tmp_path, conversation):
    """A length prefix far beyond any package (ff ff ff f0) is flagged, not
    reassembled, and the frames after it are still found."""
    data = [p for _, p in conversation[2:8]]
    capture = Capture(ports=(40001, PORT))
    capture.tcp_open()
    capture.tcp_send(CLIENT, framed(data[0]))
    capture.tcp_send(CLIENT, b"\xff\xff\xff\xf0" + b"\x00" * 40)
    for package in data[1:]:
        capture.tcp_send(CLIENT, framed(package))
    capture.tcp_close()
    capture.write(tmp_path / "absurd.pcap")
    values = tshark(tmp_path / "absurd.pcap", ["sorvex.sequence", "sorvex.absurd_length", "_ws.expert.message"],
                    "-o", f"sorvex.port:{PORT}")
    assert len(values["sorvex.sequence"]) == len(data)
    assert any("longer than any package" in m for m in values["_ws.expert.message"])


def _mutated(conversation, rng, framing):
    """One TCP stream of the demo's packages, then bytes flipped, dropped or
    cut by capture truncation; frames as (bytes, captured length)."""
    capture = Capture(ports=(rng.randrange(41000, 42000), PORT))
    capture.tcp_open()
    for sender, package in conversation:
        unit = framed(package) if framing == "length" else package
        data = bytearray(unit)
        for _ in range(rng.randrange(0, 3)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        if rng.random() < 0.2:
            data = data[: rng.randrange(1, len(data))]
        at = rng.randrange(1, len(data)) if len(data) > 1 and rng.random() < 0.5 else len(data)
        capture.tcp_send(sender, bytes(data[:at]))
        if at < len(data):
            capture.tcp_send(sender, bytes(data[at:]))
    capture.tcp_close()
    return [(frame, rng.randrange(34, len(frame)) if rng.random() < 0.15 and len(frame) > 34 else len(frame))
            for frame in capture.frames]


def _write(path, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, (frame, captured) in enumerate(frames):
            out.write(struct.pack("<IIII", 1798000000 + i // 1000, (i % 1000) * 1000, captured, len(frame)))
            out.write(frame[:captured])


@pytest.mark.parametrize("framing,desegment,decrypt", [
    ("length", "TRUE", False), ("length", "FALSE", False), ("raw", "TRUE", False), ("raw", "FALSE", False),
    ("length", "TRUE", True), ("raw", "FALSE", True)])
def test_mutated_and_truncated_captures(tmp_path, demo_run, framing, desegment, decrypt):
    """Flipped bits, cut packages and capture-truncated frames, with and
    without TCP reassembly, and with the key log of the conversation (so
    that the mutated packages go through decryption and both tag checks):
    never a Lua error, never a hang."""
    import random
    conversation, key_log = demo_run
    rng = random.Random(f"{framing}-{desegment}-{decrypt}")
    keys = ["-o", f"sorvex.key_log:{key_log}"] if decrypt else []
    for n in range(8):
        frames = []
        for _ in range(16):
            frames += _mutated(conversation, rng, framing)
        path = tmp_path / f"mutated-{n}.pcap"
        _write(path, frames)
        run = subprocess.run(["tshark", "-n", "-V", "-X", f"lua_script:{SCRIPT}", "-o", f"sorvex.port:{PORT}",
                              "-o", f"sorvex.tcp_framing:{framing}", "-o", f"tcp.desegment_tcp_streams:{desegment}",
                              *keys, "-r", str(path)], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        assert "Lua Error" not in run.stdout and "Lua" not in run.stderr, \
            next(line for line in (run.stdout + run.stderr).splitlines() if "Lua" in line)
        assert "Sorvex" in run.stdout
        if decrypt:
            assert "tag verified" in run.stdout
