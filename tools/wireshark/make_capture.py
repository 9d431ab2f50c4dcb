#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the packages saved by sorvex-demo --save-packages DIR into a pcap,
as the demo would have sent them: over TCP with its 4-byte length framing
(the default), or one package per UDP datagram (--udp). With --vectors
instead of DIR: the hardened profile's known answers (version 2, a
stripped offer, version 1), one UDP conversation each, and with --key-log
FILE the key log line of each.

    tools/wireshark/make_capture.py DIR capture.pcap [--udp]
    tools/wireshark/make_capture.py --vectors capture.pcap --key-log keys.log
    wireshark -X lua_script:tools/wireshark/sorvex.lua capture.pcap
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from pcap_writer import CLIENT, SERVER, Capture, framed  # noqa: E402

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures"
VECTOR_HEADERS = ("known_answers.h", "hardened_answers.h", "hardened_v2_answers.h")


def read_vectors():
    """The byte arrays of the generated fixture headers by name; a name that
    refers to another array gets its bytes."""
    arrays, aliases = {}, {}
    for header in VECTOR_HEADERS:
        text = (FIXTURES / header).read_text()
        for m in re.finditer(r"\b(k\w+) = \{([^}]*)\};", text):
            arrays[m.group(1)] = bytes(int(b, 16) for b in re.findall(r"0x([0-9A-Fa-f]{2})", m.group(2)))
        for m in re.finditer(r"&\s*(k\w+) = (k\w+);", text):
            aliases[m.group(1)] = m.group(2)
    for name, target in aliases.items():
        arrays[name] = arrays[target]
    return arrays


def vector_conversations(v):
    """(name, packages as (sender, bytes)) of the known answers."""
    return [
        ("version 2", [(CLIENT, v["kHardenedV2OfferRequest"]), (SERVER, v["kHardenedV2AcceptUpdate"]),
                       (CLIENT, v["kHardenedV2DataClientHello"]), (SERVER, v["kHardenedV2DataServerHello"])]),
        ("stripped offer", [(CLIENT, v["kHardenedV2OfferRequest"]), (SERVER, v["kHardenedV2SentinelUpdate"])]),
        ("version 1", [(CLIENT, v["kHardenedOfferRequest"]), (SERVER, v["kHardenedAcceptUpdate"]),
                       (CLIENT, v["kHardenedDataClientHello"]), (SERVER, v["kHardenedDataServerHello"])]),
    ]


def vector_key_log(v):
    """The key log lines of the two offers: encrypted session key as the
    offer carries it, the session key, the master key, master-key tags."""
    lines = []
    for offer, session in (("kHardenedV2OfferRequest", "kHardenedV2ClientEphemeralX"),
                           ("kHardenedOfferRequest", "kSessionKey")):
        encrypted = v[offer][11 + v[offer][2]:][:32]
        lines.append(f"SORVEX_SESSION {encrypted.hex()} {v[session].hex()} {v['kMasterKey'].hex()} master-key-tags\n")
    return "".join(lines)


def vector_capture(conversations):
    """One UDP conversation per entry, each from a client port of its own."""
    capture = Capture()
    for n, (_, packages) in enumerate(conversations):
        capture.port = {CLIENT: 40001 + 2 * n, SERVER: 40002 + 2 * n}
        for sender, package in packages:
            capture.udp(sender, package)
    return capture


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path, nargs="?")
    parser.add_argument("capture", type=pathlib.Path)
    parser.add_argument("--udp", action="store_true", help="one package per UDP datagram")
    parser.add_argument("--vectors", action="store_true", help="the hardened profile's known answers, not DIR")
    parser.add_argument("--key-log", type=pathlib.Path, help="with --vectors: write their key log lines here")
    args = parser.parse_args()
    if args.vectors == (args.folder is not None):
        parser.error("give either DIR or --vectors")
    if args.vectors:
        vectors = read_vectors()
        conversations = vector_conversations(vectors)
        vector_capture(conversations).write(args.capture)
        if args.key_log:
            args.key_log.write_text(vector_key_log(vectors))
        print(f"{args.capture}: {sum(len(p) for _, p in conversations)} packages of the known answers")
        return 0
    packages = [(CLIENT if "-client-" in p.name else SERVER, p.read_bytes())
                for p in sorted(args.folder.iterdir()) if p.suffix in (".pkg", ".forged")]
    if not packages:
        parser.error(f"no *.pkg files in {args.folder}")
    capture = Capture()
    if args.udp:
        for sender, package in packages:
            capture.udp(sender, package)
    else:
        capture.tcp_open()
        for sender, package in packages:
            capture.tcp_send(sender, framed(package))
        capture.tcp_send(CLIENT, framed(b""))
        capture.tcp_send(SERVER, framed(b""))
        capture.tcp_close()
    capture.write(args.capture)
    print(f"{args.capture}: {len(packages)} packages, {len(capture.frames)} frames")
    return 0


if __name__ == "__main__":
    sys.exit(main())
