# SPDX-License-Identifier: Apache-2.0
# A small pcap writer (Ethernet, IPv4, UDP and TCP over 127.0.0.1) for the
# dissector's tests: packages saved by the demo host become the datagrams
# and segments a capture of the demo would hold.
import struct

CLIENT, SERVER = "client", "server"
_MAC = {CLIENT: b"\x02\x00\x00\x00\x00\x01", SERVER: b"\x02\x00\x00\x00\x00\x02"}
_IP = {CLIENT: bytes([127, 0, 0, 1]), SERVER: bytes([127, 0, 0, 2])}


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _ipv4(sender, protocol, segment, ident):
    receiver = SERVER if sender == CLIENT else CLIENT
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(segment), ident & 0xFFFF, 0x4000, 64, protocol, 0,
                         _IP[sender], _IP[receiver])
    header = header[:10] + struct.pack(">H", _checksum(header)) + header[12:]
    return _MAC[receiver] + _MAC[sender] + b"\x08\x00" + header + segment


def _pseudo(sender, protocol, length):
    receiver = SERVER if sender == CLIENT else CLIENT
    return _IP[sender] + _IP[receiver] + struct.pack(">BBH", 0, protocol, length)


class Capture:
    """Frames in the order they are added, 1 ms apart."""

    def __init__(self, ports=(40001, 40002)):
        self.frames = []
        self.port = {CLIENT: ports[0], SERVER: ports[1]}
        self._seq = {CLIENT: 1000, SERVER: 5000}

    def _add(self, frame):
        self.frames.append(frame)

    def udp(self, sender, payload):
        receiver = SERVER if sender == CLIENT else CLIENT
        length = 8 + len(payload)
        header = struct.pack(">HHHH", self.port[sender], self.port[receiver], length, 0)
        checksum = _checksum(_pseudo(sender, 17, length) + header + payload) or 0xFFFF
        self._add(_ipv4(sender, 17, header[:6] + struct.pack(">H", checksum) + payload, len(self.frames)))

    def _tcp(self, sender, flags, payload=b""):
        receiver = SERVER if sender == CLIENT else CLIENT
        header = struct.pack(">HHIIBBHHH", self.port[sender], self.port[receiver], self._seq[sender],
                             self._seq[receiver] if flags & 0x10 else 0, 5 << 4, flags, 65535, 0, 0)
        checksum = _checksum(_pseudo(sender, 6, 20 + len(payload)) + header + payload)
        self._add(_ipv4(sender, 6, header[:16] + struct.pack(">H", checksum) + header[18:] + payload,
                        len(self.frames)))
        self._seq[sender] += len(payload) + (1 if flags & 0x03 else 0)

    def tcp_open(self):
        self._tcp(CLIENT, 0x02)  # SYN
        self._tcp(SERVER, 0x12)  # SYN, ACK
        self._tcp(CLIENT, 0x10)  # ACK

    def tcp_send(self, sender, payload):
        self._tcp(sender, 0x18, payload)  # PSH, ACK

    def tcp_close(self):
        self._tcp(CLIENT, 0x11)  # FIN, ACK
        self._tcp(SERVER, 0x11)
        self._tcp(CLIENT, 0x10)

    def write(self, path):
        with open(path, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))  # Ethernet
            for i, frame in enumerate(self.frames):
                out.write(struct.pack("<IIII", 1798000000 + i // 1000, (i % 1000) * 1000, len(frame), len(frame)))
                out.write(frame)


def framed(package):
    """The demo host's TCP framing: a 4-byte big-endian length first."""
    return struct.pack(">I", len(package)) + package
