#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the packages saved by sorvex-demo --save-packages DIR into a pcap,
as the demo would have sent them: over TCP with its 4-byte length framing
(the default), or one package per UDP datagram (--udp).

    tools/wireshark/make_capture.py DIR capture.pcap [--udp]
    wireshark -X lua_script:tools/wireshark/sorvex.lua capture.pcap
"""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from pcap_writer import CLIENT, SERVER, Capture, framed  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("capture", type=pathlib.Path)
    parser.add_argument("--udp", action="store_true", help="one package per UDP datagram")
    args = parser.parse_args()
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
