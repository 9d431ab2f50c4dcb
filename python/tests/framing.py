# SPDX-License-Identifier: Apache-2.0
# The transport of the demo host, shared by the two-process test and its
# peer: frames of a 4-byte big-endian length and that many bytes; an empty
# frame ends the conversation.
import socket
import struct


def send_frame(sock: socket.socket, payload: bytes) -> None:
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def _exactly(sock: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the peer closed the connection")
        data += chunk
    return data


def receive_frame(sock: socket.socket) -> bytes:
    (length,) = struct.unpack(">I", _exactly(sock, 4))
    return _exactly(sock, length)
