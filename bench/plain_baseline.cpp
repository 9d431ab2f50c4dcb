// SPDX-License-Identifier: Apache-2.0
#include "plain_baseline.h"

#include <mbedtls/chacha20.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

// Seals and opens data packages, derives a shared secret and generates key pairs with direct mbed
// TLS calls. A package is an 11-byte header, optional extension bytes, the ChaCha20 body and a
// 32-byte tag; the tag is an HMAC over text made from two CRC-32 values, one of the header part
// and one of the encrypted body. PlainSeal encrypts and then tags, and PlainOpen checks the tag
// before it decrypts. PlainEcdh and PlainGenerateKeyPair draw randomness from the caller's
// PlainDrbg.
constexpr std::size_t kHeaderSize = 11;
constexpr std::size_t kTagSize = 32;

std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Eight steps of the bit-reflected CRC-32, one per bit of the index. For i = 128 seven
        // shifts bring the set bit down to 1 and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

const std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t PlainCrc32(const std::uint8_t* p, std::size_t n) {
    // Starting from all ones and inverting at the end is the usual CRC-32 convention; empty input
    // gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

int PlainTag(const std::uint8_t* key, const std::uint8_t* fixed, std::size_t fixedLength, const std::uint8_t* body,
             std::size_t bodyLength, std::uint8_t* tag) {
    // Two 32-bit numbers take at most 20 digits and a terminator, which fits. The zero fill
    // matters because the HMAC reads 8 bytes even from a shorter text: CRCs 12 and 345 give
    // "12345" and three zero bytes.
    char text[32] = {};
    std::snprintf(text, sizeof text, "%u%u", PlainCrc32(fixed, fixedLength), PlainCrc32(body, bodyLength));
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The 1 asks for HMAC state, without which mbedtls_md_hmac_starts cannot work.
    int ret = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    if (ret == 0) ret = mbedtls_md_hmac_starts(&md, key, 32);
    if (ret == 0) ret = mbedtls_md_hmac_update(&md, reinterpret_cast<const unsigned char*>(text), 8);
    if (ret == 0) ret = mbedtls_md_hmac_finish(&md, tag);
    mbedtls_md_free(&md);
    return ret;
}

bool SameTag(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint8_t diff = 0;
    // Collects the differences of all 32 bytes before deciding, so the loop does not stop at the
    // first mismatch.
    for (std::size_t i = 0; i < kTagSize; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

} // namespace

void PlainChaCha20(const std::uint8_t* key, std::uint32_t sequence, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* out) {
    // The nonce holds the sequence little-endian, while the package header holds it big-endian:
    // 0x01020304 is 04 03 02 01 here and 01 02 03 04 in the package.
    std::uint8_t nonce[12] = {};
    nonce[0] = static_cast<std::uint8_t>(sequence);
    nonce[1] = static_cast<std::uint8_t>(sequence >> 8);
    nonce[2] = static_cast<std::uint8_t>(sequence >> 16);
    nonce[3] = static_cast<std::uint8_t>(sequence >> 24);
    mbedtls_chacha20_context chacha;
    mbedtls_chacha20_init(&chacha);
    (void)mbedtls_chacha20_setkey(&chacha, key);
    (void)mbedtls_chacha20_starts(&chacha, nonce, 0);
    (void)mbedtls_chacha20_update(&chacha, length, in, out);
    mbedtls_chacha20_free(&chacha);
}

// The length field is 16 bits, high byte first, so 1200 is written as 04 B0 and length must not
// exceed 65535. The body is encrypted straight into its place in package.
int PlainSeal(const std::uint8_t* sessionKey, const std::uint8_t* tagKey, std::uint32_t sequence,
              const std::uint8_t* data, std::uint32_t length, std::uint8_t* package) {
    package[0] = '$';
    package[1] = 2;
    package[2] = 0;
    package[3] = static_cast<std::uint8_t>(length >> 8);
    package[4] = static_cast<std::uint8_t>(length);
    package[5] = 0;
    package[6] = 0;
    package[7] = static_cast<std::uint8_t>(sequence >> 24);
    package[8] = static_cast<std::uint8_t>(sequence >> 16);
    package[9] = static_cast<std::uint8_t>(sequence >> 8);
    package[10] = static_cast<std::uint8_t>(sequence);
    PlainChaCha20(sessionKey, sequence, data, length, package + kHeaderSize);
    std::uint8_t tag[kTagSize];
    // Comes after the encryption because the tag covers the encrypted body.
    if (PlainTag(tagKey, package, kHeaderSize, package + kHeaderSize, length, tag) != 0) return -1;
    std::memcpy(package + kHeaderSize + length, tag, kTagSize);
    return 0;
}

int PlainOpen(const std::uint8_t* sessionKey, const std::uint8_t* tagKey, const std::uint8_t* package,
              std::uint32_t packageLength, std::uint8_t* out) {
    if (packageLength < 5 || package[0] != '$' || package[1] != 2) return -1;
    const std::size_t ext = package[2];
    // The length field lies behind the extension, so its two bytes may be read only after this
    // check.
    if (packageLength < ext + 5) return -1;
    const std::size_t length = std::size_t{package[3 + ext]} << 8 | package[4 + ext];
    const std::size_t fixed = kHeaderSize + ext;
    // Without an extension, a 1200-byte body needs 11 + 1200 + 32 = 1243 bytes. Bytes beyond that
    // are ignored.
    if (packageLength < fixed + length + kTagSize) return -1;
    std::uint8_t tag[kTagSize];
    if (PlainTag(tagKey, package, fixed, package + fixed, length, tag) != 0) return -1;
    // Returning here leaves out untouched when the tag does not match.
    if (!SameTag(tag, package + fixed + length)) return -1;
    const std::uint32_t sequence = std::uint32_t{package[7 + ext]} << 24 | std::uint32_t{package[8 + ext]} << 16 |
                                   std::uint32_t{package[9 + ext]} << 8 | package[10 + ext];
    PlainChaCha20(sessionKey, sequence, package + fixed, length, out);
    return static_cast<int>(length);
}

PlainDrbg::PlainDrbg() {
    mbedtls_entropy_init(&Entropy);
    mbedtls_ctr_drbg_init(&Drbg);
    static const unsigned char personalization[] = "sorvex-bench";
    // sizeof includes the terminating zero, so that byte is part of the personalization. The
    // generator keeps a pointer to Entropy, which must therefore outlive it.
    if (mbedtls_ctr_drbg_seed(&Drbg, mbedtls_entropy_func, &Entropy, personalization, sizeof personalization) != 0)
        throw std::runtime_error("baseline generator cannot be seeded");
}

PlainDrbg::~PlainDrbg() {
    mbedtls_ctr_drbg_free(&Drbg);
    mbedtls_entropy_free(&Entropy);
}

int PlainEcdh(PlainDrbg& drbg, const std::uint8_t* privateKey, std::size_t privateKeyLength,
              const std::uint8_t* peerPublicKey, std::uint8_t* out) {
    mbedtls_pk_context own;
    mbedtls_pk_context peer;
    mbedtls_ecdh_context ecdh;
    // All three contexts are initialised before the first step that can fail, so the frees at the
    // end are valid wherever the chain stops.
    mbedtls_pk_init(&own);
    mbedtls_pk_init(&peer);
    mbedtls_ecdh_init(&ecdh);
    std::size_t written = 0;
    int ret = mbedtls_pk_parse_key(&own, privateKey, privateKeyLength, nullptr, 0);
    if (ret == 0) ret = mbedtls_pk_parse_public_key(&peer, peerPublicKey, 91);
    if (ret == 0) ret = mbedtls_ecdh_setup(&ecdh, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0) ret = mbedtls_ecdh_get_params(&ecdh, mbedtls_pk_ec(own), MBEDTLS_ECDH_OURS);
    if (ret == 0) ret = mbedtls_ecdh_get_params(&ecdh, mbedtls_pk_ec(peer), MBEDTLS_ECDH_THEIRS);
    if (ret == 0)
        ret = mbedtls_ecdh_calc_secret(&ecdh, &written, out, 32, mbedtls_ctr_drbg_random, &drbg.Drbg);
    mbedtls_ecdh_free(&ecdh);
    mbedtls_pk_free(&peer);
    mbedtls_pk_free(&own);
    return ret == 0 && written == 32 ? 0 : -1;
}

int PlainGenerateKeyPair(PlainDrbg& drbg, std::uint8_t* publicKey, std::size_t* publicKeyLength,
                         std::uint8_t* privateKey, std::size_t* privateKeyLength) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    unsigned char der[160];
    int ret = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    if (ret == 0)
        ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &drbg.Drbg);
    // Both writers fill the buffer from its end.
    int n = ret == 0 ? mbedtls_pk_write_pubkey_der(&pk, der, sizeof der) : -1;
    if (n > 0) {
        // With 91 bytes written, the DER starts at der + 69. It has to be copied out now because
        // the private key goes into the same buffer next.
        std::memcpy(publicKey, der + sizeof der - n, static_cast<std::size_t>(n));
        *publicKeyLength = static_cast<std::size_t>(n);
        n = mbedtls_pk_write_key_der(&pk, der, sizeof der);
    }
    if (n > 0) {
        std::memcpy(privateKey, der + sizeof der - n, static_cast<std::size_t>(n));
        *privateKeyLength = static_cast<std::size_t>(n);
    }
    // The buffer last held the private key.
    mbedtls_platform_zeroize(der, sizeof der);
    mbedtls_pk_free(&pk);
    return n > 0 ? 0 : -1;
}

} // namespace bench
