#include "aead.h"

#include "mbed_guard.h"

#include <mbedtls/chachapoly.h>
#include <mbedtls/poly1305.h>

namespace sorvex {
namespace {

using ChaChaPolyContext = MbedGuard<mbedtls_chachapoly_context, mbedtls_chachapoly_init, mbedtls_chachapoly_free>;
using Poly1305Context = MbedGuard<mbedtls_poly1305_context, mbedtls_poly1305_init, mbedtls_poly1305_free>;

constexpr std::uint8_t kZeroPad[16] = {};

// Poly1305 over aad, ciphertext and their lengths, keyed from block 0.
bool ComputeTag(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                std::uint8_t* tag) noexcept {
    Secret<64> block;
    {
        ChaChaContext chacha;
        if (mbedtls_chacha20_setkey(chacha.get(), key) != 0 || mbedtls_chacha20_starts(chacha.get(), nonce, 0) != 0 ||
            mbedtls_chacha20_update(chacha.get(), block.size(), block.data(), block.data()) != 0)
            return false;
    }
    std::uint8_t lengths[16];
    StoreU32le(lengths, static_cast<std::uint32_t>(aad.size()));
    StoreU32le(lengths + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(aad.size()) >> 32));
    StoreU32le(lengths + 8, static_cast<std::uint32_t>(ciphertext.size()));
    StoreU32le(lengths + 12, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ciphertext.size()) >> 32));
    Poly1305Context poly;
    return mbedtls_poly1305_starts(poly.get(), block.data()) == 0 &&
           mbedtls_poly1305_update(poly.get(), aad.data(), aad.size()) == 0 &&
           mbedtls_poly1305_update(poly.get(), kZeroPad, (16 - aad.size() % 16) % 16) == 0 &&
           mbedtls_poly1305_update(poly.get(), ciphertext.data(), ciphertext.size()) == 0 &&
           mbedtls_poly1305_update(poly.get(), kZeroPad, (16 - ciphertext.size() % 16) % 16) == 0 &&
           mbedtls_poly1305_update(poly.get(), lengths, sizeof lengths) == 0 &&
           mbedtls_poly1305_finish(poly.get(), tag) == 0;
}

} // namespace

bool AeadSeal(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
              std::uint8_t* tag) noexcept {
    ChaChaPolyContext aead;
    return mbedtls_chachapoly_setkey(aead.get(), key) == 0 &&
           mbedtls_chachapoly_encrypt_and_tag(aead.get(), plaintext.size(), nonce, aad.data(), aad.size(),
                                              plaintext.data(), out, tag) == 0;
}

bool AeadVerify(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                const std::uint8_t* tag) noexcept {
    std::uint8_t computed[kAeadTagSize];
    if (!ComputeTag(key, nonce, aad, ciphertext, computed)) return false;
    const bool equal = EqualConstTime(computed, tag, kAeadTagSize);
    Wipe(computed, sizeof computed);
    return equal;
}

bool AeadDecrypt(const std::uint8_t* key, const std::uint8_t* nonce, Bytes ciphertext, std::uint8_t* out) noexcept {
    if (ciphertext.empty()) return true;
    ChaChaContext chacha;
    return mbedtls_chacha20_setkey(chacha.get(), key) == 0 && mbedtls_chacha20_starts(chacha.get(), nonce, 1) == 0 &&
           mbedtls_chacha20_update(chacha.get(), ciphertext.size(), ciphertext.data(), out) == 0;
}

} // namespace sorvex
