// SPDX-License-Identifier: Apache-2.0
#include "tool_crypto.h"

#include <mbedtls/chachapoly.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

namespace sorvex_tools {

// Hashes, authenticates and decrypts through mbed TLS. Each operation initialises a context,
// chains its calls through ok so that the first failure skips the rest, and frees the context
// before returning. A digest is meaningful only when the result is true.
bool Sha256(std::initializer_list<ByteSpan> parts, Digest& out) {
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    // The 0 selects SHA-256; 1 would select SHA-224.
    bool ok = mbedtls_sha256_starts_ret(&ctx, 0) == 0;
    for (const ByteSpan part : parts) ok = ok && mbedtls_sha256_update_ret(&ctx, part.data(), part.size()) == 0;
    ok = ok && mbedtls_sha256_finish_ret(&ctx, out.data()) == 0;
    mbedtls_sha256_free(&ctx);
    return ok;
}

bool HmacSha256(ByteSpan key, std::initializer_list<ByteSpan> parts, Digest& out) {
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The last argument, 1, makes setup allocate the HMAC buffers that the hmac calls need.
    bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
              mbedtls_md_hmac_starts(&md, key.data(), key.size()) == 0;
    for (const ByteSpan part : parts) ok = ok && mbedtls_md_hmac_update(&md, part.data(), part.size()) == 0;
    ok = ok && mbedtls_md_hmac_finish(&md, out.data()) == 0;
    mbedtls_md_free(&md);
    return ok;
}

bool ChaChaPolyOpen(ByteSpan key, ByteSpan nonce, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag,
                    std::span<std::uint8_t> plain) {
    // mbed TLS takes key, nonce and tag as bare pointers without lengths, so wrong sizes must be
    // refused here. This return leaves plain untouched.
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16 || plain.size() != ciphertext.size()) return false;
    mbedtls_chachapoly_context aead;
    mbedtls_chachapoly_init(&aead);
    // mbed TLS wants an output pointer even for an empty body.
    std::uint8_t none = 0;
    const bool ok = mbedtls_chachapoly_setkey(&aead, key.data()) == 0 &&
                    mbedtls_chachapoly_auth_decrypt(&aead, ciphertext.size(), nonce.data(), aad.data(), aad.size(),
                                                    tag.data(), ciphertext.empty() ? &none : ciphertext.data(),
                                                    plain.empty() ? &none : plain.data()) == 0;
    mbedtls_chachapoly_free(&aead);
    if (!ok) Wipe(plain.data(), plain.size());
    return ok;
}

// A plain memset could be dropped by the compiler when the buffer is not read again.
void Wipe(void* data, std::size_t size) { mbedtls_platform_zeroize(data, size); }

} // namespace sorvex_tools
