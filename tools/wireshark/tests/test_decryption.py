# SPDX-License-Identifier: Apache-2.0
# sorvex.lua with a key log (sorvex-demo --key-log): tshark opens every
# package of the demo's captures, over UDP, TCP with both framings and with
# the hardened profile, and every decrypted body must be the payload the
# demo sent, every tag "tag verified"; the packages changed on the way
# must show "tag wrong" with its expert info.
import os
import subprocess
import zlib

import pytest

from pcap_writer import CLIENT, SERVER, Capture, framed
from test_dissector import ROOT, demo_program, tshark

FIELDS = ["sorvex.kind", "sorvex.plaintext", "sorvex.verdict", "sorvex.keylog_line", "sorvex.tag_covers_body",
          "_ws.expert.message"]
TAG_WRONG = "Tag wrong: the package was changed on the way"
NO_KEYS = "No key of the key log opens this package"


def experts(values):
    """The key log's expert infos among all (TCP has its own)."""
    return [m for m in values["_ws.expert.message"] if m in (TAG_WRONG, NO_KEYS)]


def demo_message(sender, index, size):
    """The demo's data message `index` of `sender` (its conversation.cpp)."""
    text = f"{sender} message {index}: "
    while len(text) < size:
        text += "the quick brown fox jumps over the lazy dog. "
    return text[:size].encode()


def run_demo(folder, key_log, *options):
    run = subprocess.run([str(demo_program()), "--save-packages", str(folder), "--key-log", str(key_log),
                          "--messages", "2", "--size", "100", *options],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    return [(CLIENT if "-client-" in p.name else SERVER, p.read_bytes())
            for p in sorted(folder.iterdir()) if p.suffix in (".pkg", ".forged")]


@pytest.fixture(scope="module")
def demo_runs(tmp_path_factory):
    """A base and a hardened run of the demo, both Sessions' lines in one
    key log: the dissector must pick each Session's own line."""
    folder = tmp_path_factory.mktemp("decrypt")
    key_log = folder / "keys.log"
    base = run_demo(folder / "base", key_log)
    hardened = run_demo(folder / "hardened", key_log, "--hardened")
    lines = key_log.read_text().splitlines()
    assert len(lines) == 2 and all(line.startswith("SORVEX_SESSION ") for line in lines)
    assert key_log.stat().st_mode & 0o777 == 0o600
    return {"base": base, "hardened": hardened, "key_log": key_log}


# What each package of a run must open to: request, update, then data of the
# client and the server in turn, the changed package last.
def expected():
    bodies = [b"hello, server"]
    for i in (1, 2):
        bodies += [demo_message("client", i, 100), demo_message("server", i, 100)]
    return bodies


def hardened_version(packages):
    """The version the demo's --hardened run spoke: its acceptance's version
    byte (the demo asks for the newest its library has)."""
    return packages[1][1][4]


def base_tag_reads_body(package):
    """Whether a data package's base tag reads its body at all: only when the
    CRC-32 of its fixed part has fewer than 8 decimal digits."""
    return len(str(zlib.crc32(package[:11 + package[2]]))) < 8


def capture_of(packages, transport):
    capture = Capture()
    if transport == "udp":
        for sender, package in packages:
            capture.udp(sender, package)
        return capture
    capture.tcp_open()
    for n, (sender, package) in enumerate(packages):
        unit = framed(package) if transport == "tcp-length" else package
        if n == 2:  # one package over two segments: reassembled, then opened
            capture.tcp_send(sender, unit[:30])
            unit = unit[30:]
        capture.tcp_send(sender, unit)
    if transport == "tcp-length":
        capture.tcp_send(CLIENT, framed(b""))
    capture.tcp_close()
    return capture


@pytest.mark.parametrize("profile,transport", [("base", "udp"), ("base", "tcp-length"), ("base", "tcp-raw"),
                                               ("hardened", "udp"), ("hardened", "tcp-length")])
def test_every_body_opens_to_what_the_demo_sent(tmp_path, demo_runs, profile, transport):
    packages = demo_runs[profile]
    capture_of(packages, transport).write(tmp_path / "demo.pcap")
    framing = "raw" if transport == "tcp-raw" else "length"
    values = tshark(tmp_path / "demo.pcap", FIELDS, "-o", f"sorvex.key_log:{demo_runs['key_log']}",
                    "-o", f"sorvex.tcp_framing:{framing}")
    assert values["sorvex.kind"][:6] == ["Request", "Update", "Data", "Data", "Data", "Data"]
    plain = [bytes.fromhex(v.replace(":", "")) for v in values["sorvex.plaintext"]]
    assert set(values["sorvex.keylog_line"]) == {"1" if profile == "base" else "2"}
    if profile == "hardened" and hardened_version(packages) == 2:
        # Version 2 data keys come from ephemeral keys: only the request
        # opens; each data package's base tag is checked, and the changed one
        # (its last data byte) is caught only when that tag reads the body.
        assert plain == expected()[:1]
        caught = base_tag_reads_body(packages[6][1])
        assert values["sorvex.verdict"] == ["tag verified"] * 2 + ["base tag verified"] * 4 + \
            ["tag wrong" if caught else "base tag verified"]
        assert experts(values) == ([TAG_WRONG] if caught else [])
        return
    # The update has no body; the changed package's plaintext is not the data.
    assert plain[:5] == expected()
    assert len(plain) == 6
    assert values["sorvex.verdict"] == ["tag verified"] * 6 + ["tag wrong"]
    # The changed package: the base one's sequence number, the hardened one's last data byte.
    assert experts(values) == [TAG_WRONG]


def test_a_changed_body_under_each_profile(tmp_path, demo_runs):
    """A body byte changed in the capture: the Poly1305 tag of a sealed
    package catches it; the base tag reads only the first 8 digits of its
    CRC text, so it catches it only when the header's CRC has fewer than
    8 digits, and the dissector says which (the library decides alike). A
    sealed package whose base tag alone was changed is wrong too: the
    library checks both tags. Version 2's sealed body is out of reach (its
    keys come from ephemeral keys): only its base tag speaks."""
    base_data, sealed_data = demo_runs["base"][3][1], demo_runs["hardened"][3][1]
    changed = []
    for package, body_at in ((base_data, 11), (sealed_data, 28)):
        b = bytearray(package)
        b[body_at + 5] ^= 0x20
        changed.append(bytes(b))
    base_tag_changed = sealed_data[:-1] + bytes([sealed_data[-1] ^ 1])
    # Each run's handshake, then its first server data package, changed.
    capture = Capture()
    for sender, package in demo_runs["base"][:2] + [(SERVER, changed[0])] + demo_runs["hardened"][:2] + \
            [(SERVER, changed[1]), (SERVER, base_tag_changed)]:
        capture.udp(sender, package)
    capture.write(tmp_path / "changed.pcap")
    values = tshark(tmp_path / "changed.pcap", FIELDS, "-o", f"sorvex.key_log:{demo_runs['key_log']}")
    covered = base_tag_reads_body(base_data)
    if hardened_version(demo_runs["hardened"]) == 2:
        sealed_covered = base_tag_reads_body(sealed_data)
        assert values["sorvex.verdict"] == ["tag verified"] * 2 + ["tag wrong" if covered else "tag verified"] + \
            ["tag verified"] * 2 + ["tag wrong" if sealed_covered else "base tag verified", "tag wrong"]
        assert values["sorvex.tag_covers_body"] == ["1" if c else "0" for c in (covered, sealed_covered, sealed_covered)]
        return
    assert values["sorvex.verdict"] == ["tag verified"] * 2 + ["tag wrong" if covered else "tag verified"] + \
        ["tag verified"] * 2 + ["tag wrong"] * 2
    assert values["sorvex.tag_covers_body"] == ["1" if covered else "0"]


def test_data_without_its_handshake(tmp_path, demo_runs):
    """A capture that starts after the handshake: a base data package opens
    with the line whose tag key verifies it; a sealed one cannot (its keys
    need the nonces of the handshake), nor can the changed base package:
    both get the note."""
    base, hardened = demo_runs["base"], demo_runs["hardened"]
    capture_of(base[2:] + hardened[2:3], "udp").write(tmp_path / "late.pcap")
    values = tshark(tmp_path / "late.pcap", FIELDS, "-o", f"sorvex.key_log:{demo_runs['key_log']}")
    assert [bytes.fromhex(v.replace(":", "")) for v in values["sorvex.plaintext"]] == expected()[1:]
    assert values["sorvex.verdict"] == ["tag verified"] * 4
    assert values["sorvex.keylog_line"] == ["1"] * 4
    assert experts(values) == [NO_KEYS] * 2


def test_without_the_sessions_line(tmp_path, demo_runs):
    """A key log without the Session's line: nothing opened, a note says so;
    no key log: no note at all."""
    other = tmp_path / "other.log"
    other.write_text("# a comment, then a line of another Session\n" +
                     demo_runs["key_log"].read_text().splitlines()[1] + "\n")
    capture_of(demo_runs["base"], "udp").write(tmp_path / "base.pcap")
    values = tshark(tmp_path / "base.pcap", FIELDS, "-o", f"sorvex.key_log:{other}")
    assert values["sorvex.plaintext"] == [] and values["sorvex.verdict"] == []
    assert experts(values) == [NO_KEYS] * 7
    values = tshark(tmp_path / "base.pcap", FIELDS)
    assert values["sorvex.verdict"] == [] and experts(values) == []


def test_from_a_plugin_folder(tmp_path, demo_runs):
    """Installed as sorvex-tools installs them (both files in a plugin
    folder, no -X): the dissector finds its crypto module and decrypts."""
    plugins = tmp_path / "home" / ".local" / "lib" / "wireshark" / "plugins"
    plugins.mkdir(parents=True)
    for name in ("sorvex.lua", "sorvex_crypto.lua"):
        (plugins / name).write_bytes((ROOT / "tools" / "wireshark" / name).read_bytes())
    capture_of(demo_runs["base"], "udp").write(tmp_path / "base.pcap")
    run = subprocess.run(["tshark", "-n", "-r", str(tmp_path / "base.pcap"), "-o",
                          f"sorvex.key_log:{demo_runs['key_log']}", "-T", "fields", "-e", "sorvex.verdict"],
                         capture_output=True, text=True, timeout=120, env={**os.environ, "HOME": str(tmp_path / "home")})
    assert run.returncode == 0 and "Lua" not in run.stderr, run.stderr
    assert run.stdout.splitlines() == ["tag verified"] * 6 + ["tag wrong"]
