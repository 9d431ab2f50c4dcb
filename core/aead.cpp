/*
 * Builds ChaCha20-Poly1305 from Mbed TLS's separate cipher and MAC. Sealing encrypts first and
 * then authenticates the resulting ciphertext. Opening is split in two: AeadVerify recomputes the
 * tag without producing plaintext, and AeadDecrypt only applies the keystream, so a caller must
 * have a successful verify before using decrypted bytes. A nonce must not repeat under one key,
 * since both the keystream and the one-time MAC key derive from that pair.
 */
#include "aead.h"

#include "mbed_guard.h"

#include <mbedtls/poly1305.h>

namespace sorvex {
namespace {

using Poly1305Context = MbedGuard<mbedtls_poly1305_context, mbedtls_poly1305_init, mbedtls_poly1305_free>;

constexpr std::uint8_t kZeroPad[16] = {};

// Poly1305 over aad, ciphertext and their lengths under the one-time key.
bool ComputeTag(const std::uint8_t* polyKey, Bytes aad, Bytes ciphertext, std::uint8_t* tag) noexcept {
    std::uint8_t lengths[16];
    // Each length is a 64-bit little-endian value written as two halves; widening before the shift
    // keeps it defined where size_t has 32 bits.
    StoreU32le(lengths, static_cast<std::uint32_t>(aad.size()));
    StoreU32le(lengths + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(aad.size()) >> 32));
    StoreU32le(lengths + 8, static_cast<std::uint32_t>(ciphertext.size()));
    StoreU32le(lengths + 12, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ciphertext.size()) >> 32));
    Poly1305Context poly;
    // Zero padding brings each part to a 16-byte boundary: 20 bytes get 12 more, while 32 get none
    // because the outer remainder turns 16 into 0.
    return mbedtls_poly1305_starts(poly.get(), polyKey) == 0 &&
           mbedtls_poly1305_update(poly.get(), aad.data(), aad.size()) == 0 &&
           mbedtls_poly1305_update(poly.get(), kZeroPad, (16 - aad.size() % 16) % 16) == 0 &&
           mbedtls_poly1305_update(poly.get(), ciphertext.data(), ciphertext.size()) == 0 &&
           mbedtls_poly1305_update(poly.get(), kZeroPad, (16 - ciphertext.size() % 16) % 16) == 0 &&
           mbedtls_poly1305_update(poly.get(), lengths, sizeof lengths) == 0 &&
           mbedtls_poly1305_finish(poly.get(), tag) == 0;
}

// Block 0 of the keystream gives the one-time Poly1305 key; the context is
// left at block 1, where the body's keystream begins.
bool StartWithPolyKey(ChaChaContext& chacha, const std::uint8_t* key, const std::uint8_t* nonce,
                      Secret<64>& block) noexcept {
    // The cipher XORs the block in place, so it must hold zeros beforehand to come out as bare
    // keystream.
    return mbedtls_chacha20_setkey(chacha.get(), key) == 0 && mbedtls_chacha20_starts(chacha.get(), nonce, 0) == 0 &&
           mbedtls_chacha20_update(chacha.get(), block.size(), block.data(), block.data()) == 0;
}

} // namespace

bool AeadSeal(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
              std::uint8_t* tag) noexcept {
    ChaChaContext chacha;
    Secret<64> block;
    if (!StartWithPolyKey(chacha, key, nonce, block)) return false;
    // On failure, out may already be partly written and must be discarded.
    if (!plaintext.empty() && mbedtls_chacha20_update(chacha.get(), plaintext.size(), plaintext.data(), out) != 0)
        return false;
    return ComputeTag(block.data(), aad, Bytes(out, plaintext.size()), tag);
}

bool AeadVerify(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                const std::uint8_t* tag) noexcept {
    ChaChaContext chacha;
    Secret<64> block;
    if (!StartWithPolyKey(chacha, key, nonce, block)) return false;
    Secret<kAeadTagSize> computed;
    // The comparison takes constant time so that timing does not reveal how many tag bytes
    // matched.
    return ComputeTag(block.data(), aad, ciphertext, computed.data()) &&
           EqualConstTime(computed.data(), tag, kAeadTagSize);
}

bool AeadDecrypt(const std::uint8_t* key, const std::uint8_t* nonce, Bytes ciphertext, std::uint8_t* out) noexcept {
    if (ciphertext.empty()) return true;
    ChaChaContext chacha;
    // Starting at counter 1 skips the block that AeadSeal spent on the Poly1305 key.
    return mbedtls_chacha20_setkey(chacha.get(), key) == 0 && mbedtls_chacha20_starts(chacha.get(), nonce, 1) == 0 &&
           mbedtls_chacha20_update(chacha.get(), ciphertext.size(), ciphertext.data(), out) == 0;
}

} // namespace sorvex
