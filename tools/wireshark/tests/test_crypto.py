# SPDX-License-Identifier: Apache-2.0
# sorvex_crypto.lua, the dissector's own primitives, run by tshark's Lua
# (the interpreter the dissector runs in) against published vectors:
# RFC 8439 (ChaCha20, Poly1305 with its reduction edge cases, the AEAD),
# FIPS 180-4 examples and RFC 4231 (SHA-256, HMAC-SHA-256), RFC 5869 (HKDF),
# FIPS-197 (AES-256) and the CRC-32 check value.
import pathlib
import struct
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
MODULE_FOLDER = ROOT / "tools" / "wireshark"

SUNSCREEN = ("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
             "sunscreen would be it.").encode().hex()
KEY_00_1F = bytes(range(32)).hex()

# (name, Lua call on crypto `c` with hex arguments h(...), expected hex)
CASES = [
    ("crc32 check value", 'c.crc32("123456789")', "cbf43926"),
    ("crc32 of nothing", 'c.crc32("")', "00000000"),
    ("sha256 empty", 'c.sha256("")', "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    ("sha256 abc", 'c.sha256("abc")', "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    ("sha256 two blocks", 'c.sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")',
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    ("sha256 55 and 56 bytes", 'c.sha256(string.rep("a", 55)) .. c.sha256(string.rep("a", 56))',
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"),
    ("hmac rfc4231 case 1", 'c.hmac_sha256(h("' + "0b" * 20 + '"), "Hi There")',
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"),
    ("hmac rfc4231 case 2", 'c.hmac_sha256("Jefe", "what do ya want for nothing?")',
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
    ("hmac rfc4231 case 6 (key longer than a block)",
     'c.hmac_sha256(h("' + "aa" * 131 + '"), "Test Using Larger Than Block-Size Key - Hash Key First")',
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"),
    ("hkdf rfc5869 case 1", 'c.hkdf_sha256(h("000102030405060708090a0b0c"), h("' + "0b" * 22 +
     '"), h("f0f1f2f3f4f5f6f7f8f9"), 42)',
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"),
    ("hkdf rfc5869 case 3 (no salt)", 'c.hkdf_sha256("", h("' + "0b" * 22 + '"), "", 42)',
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"),
    ("chacha20 block rfc8439 2.3.2", f'c.chacha20_block(h("{KEY_00_1F}"), 1, h("000000090000004a00000000"))',
     "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
     "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"),
    ("chacha20 rfc8439 2.4.2", f'c.chacha20(h("{KEY_00_1F}"), 1, h("000000000000004a00000000"), h("{SUNSCREEN}"))',
     "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
     "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
     "5af90bbf74a35be6b40b8eedf2785e42874d"),
    ("poly1305 rfc8439 2.5.2",
     'c.poly1305(h("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"), '
     '"Cryptographic Forum Research Group")', "a8061dc1305136c6c22b8baf0c0127a9"),
    # RFC 8439 A.3 #5 to #9: accumulators at and around 2^130 - 5.
    ("poly1305 a.3 #5", 'c.poly1305(h("02" .. string.rep("00", 31)), h(string.rep("ff", 16)))',
     "03" + "00" * 15),
    ("poly1305 a.3 #6", 'c.poly1305(h("02" .. string.rep("00", 15) .. string.rep("ff", 16)), '
     'h("02" .. string.rep("00", 15)))', "03" + "00" * 15),
    ("poly1305 a.3 #7", 'c.poly1305(h("01" .. string.rep("00", 31)), h(string.rep("ff", 16) .. "f0" .. '
     'string.rep("ff", 15) .. "11" .. string.rep("00", 15)))', "05" + "00" * 15),
    ("poly1305 a.3 #8", 'c.poly1305(h("01" .. string.rep("00", 31)), h(string.rep("ff", 16) .. "fb" .. '
     'string.rep("fe", 15) .. string.rep("01", 16)))', "00" * 16),
    ("poly1305 a.3 #9", 'c.poly1305(h("02" .. string.rep("00", 31)), h("fd" .. string.rep("ff", 15)))',
     "fa" + "ff" * 15),
    ("chacha20-poly1305 rfc8439 2.8.2",
     'table.concat({c.chacha20_poly1305_seal(h("' + bytes(range(0x80, 0xA0)).hex() +
     '"), h("070000004041424344454647"), h("50515253c0c1c2c3c4c5c6c7"), h("' + SUNSCREEN + '"))})',
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
     "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
     "3ff4def08e4b7a9de576d26586cec64b6116" + "1ae10b594f09e26a7e902ecbd0600691"),
    ("aes-256 fips-197 c.3, two blocks",
     f'c.aes256_ecb_decrypt(h("{KEY_00_1F}"), h(string.rep("8ea2b7ca516745bfeafc49904b496089", 2)))',
     "00112233445566778899aabbccddeeff" * 2),
]


def run_lua(tmp_path, body):
    """Runs body (Lua, with crypto as `c`) in tshark's Lua over an empty
    capture; returns what it printed."""
    script = tmp_path / "vectors.lua"
    script.write_text(f'package.path = "{MODULE_FOLDER}/?.lua;" .. package.path\n'
                      'local c = require("sorvex_crypto")\n'
                      'local h = c.from_hex\n'
                      'local function hex(v) if type(v) == "number" then return string.format("%08x", v) end '
                      'return c.to_hex(v) end\n' + body)
    empty = tmp_path / "empty.pcap"
    empty.write_bytes(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    run = subprocess.run(["tshark", "-n", "-X", f"lua_script:{script}", "-r", str(empty)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and "Lua" not in run.stderr, run.stderr
    return run.stdout


def test_published_vectors(tmp_path):
    body = "".join(f'print({name!r} .. "\\t" .. hex({call}))\n' for name, call, _ in CASES)
    printed = dict(line.split("\t") for line in run_lua(tmp_path, body).splitlines() if "\t" in line)
    for name, _, want in CASES:
        assert printed.get(name) == want, name


@pytest.mark.parametrize("length", [0, 1, 15, 16, 17, 63, 64, 65, 200])
def test_chacha20_poly1305_against_python(tmp_path, length):
    """Every length around the block sizes, against the cryptography
    package's AEAD: catches what a single long vector can hide."""
    from cryptography.hazmat.primitives.ciphers import aead  # python3-cryptography: tools/ci/wireshark.sh installs it
    key, nonce, aad = bytes(range(1, 33)), bytes(range(12)), bytes(range(length % 13))
    plaintext = bytes((7 * i + 3) % 256 for i in range(length))
    want = aead.ChaCha20Poly1305(key).encrypt(nonce, plaintext, aad)
    printed = run_lua(tmp_path, f'print(c.to_hex(table.concat({{c.chacha20_poly1305_seal(h("{key.hex()}"), '
                                f'h("{nonce.hex()}"), h("{aad.hex()}"), h("{plaintext.hex()}"))}})))\n')
    assert printed.strip() == want.hex()


@pytest.mark.parametrize("seed", range(4))
def test_aes256_against_python(tmp_path, seed):
    """Keys and blocks of every byte value, against the cryptography
    package's AES-256: the S-box, the key schedule and the inverse rounds."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = bytes((37 * i + 11 * seed + 5) % 256 for i in range(32))
    blocks = bytes((53 * i + seed) % 256 for i in range(256))
    encryptor = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    ciphertext = encryptor.update(blocks) + encryptor.finalize()
    printed = run_lua(tmp_path, f'print(c.to_hex(c.aes256_ecb_decrypt(h("{key.hex()}"), h("{ciphertext.hex()}"))))\n')
    assert printed.strip() == blocks.hex()
