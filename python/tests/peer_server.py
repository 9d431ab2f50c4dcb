# SPDX-License-Identifier: Apache-2.0
# The server side of the two-process test, in a process of its own (the
# role is process-wide): generates its key pair under key id KEY_ID, prints
# "PORT <port> KEY <public key hex>" on one line, serves one client over
# loopback and answers each frame:
#   a request     -> the update (Session.update), then a data package of
#                    b"payload: " + the request's payload
#   a data package -> a data package of b"echo: " + the body
#   a refused one -> the frame b"refused <name of the code>"
#   an empty frame -> an empty frame, and the process ends (exit 0).
# With the argument "offer" its Session offers the hardened profile.
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if os.environ.get("SORVEX_PYTHON_INSTALLED") != "1":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import sorvex  # noqa: E402
from framing import receive_frame, send_frame  # noqa: E402

KEY_ID = 7
REQUEST = 1


def main() -> int:
    lib = sorvex.library.init(16)
    lib.set_user_type(sorvex.UserType.SERVER)
    pair = lib.generate_key_pair()
    lib.set_server_key_pair(KEY_ID, pair.public_key, pair.private_key)

    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(20)
    print(f"PORT {listener.getsockname()[1]} KEY {pair.public_key.hex()}", flush=True)
    connection, _ = listener.accept()
    connection.settimeout(20)
    listener.close()
    with connection, sorvex.Session() as session:
        if sys.argv[1:] == ["offer"]:
            session.set_profile(sorvex.Profile.OFFER)
        while True:
            frame = receive_frame(connection)
            if not frame:
                send_frame(connection, b"")
                break
            try:
                body = session.open(frame)
            except sorvex.Error as e:
                send_frame(connection, b"refused " + e.name.encode())
                continue
            if frame[1] == REQUEST:
                send_frame(connection, session.update(KEY_ID, session.peer_public_key()))
                hardened = b"hardened " if sys.argv[1:] == ["offer"] and session.hardened_active() else b""
                send_frame(connection, session.seal(hardened + b"payload: " + body))
            else:
                send_frame(connection, session.seal(b"echo: " + body))
    lib.fini()
    return 0


if __name__ == "__main__":
    sys.exit(main())
