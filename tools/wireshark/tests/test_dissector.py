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
def conversation(tmp_path_factory):
    """The demo's packages in the order they travelled: (sender, bytes)."""
    folder = tmp_path_factory.mktemp("demo") / "packages"
    run = subprocess.run([str(demo_program()), "--save-packages", str(folder), "--messages", "3"],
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
    return packages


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
        (data + b"xy", "Bytes after the tag (not read by the library)"),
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
