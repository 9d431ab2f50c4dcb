// SPDX-License-Identifier: Apache-2.0
#include "tool_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace sorvex_tools {
namespace {

// Hashes, authenticates and decrypts through OpenSSL's EVP interface. The deleters let unique_ptr
// release each OpenSSL object on every return path. Calls are chained through ok, so a failed
// allocation or step skips the rest and ends in false.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// EVP_DecryptUpdate takes its lengths as int, so a size passed here has to fit in one.
int Int(std::size_t n) { return static_cast<int>(n); }

} // namespace

bool Sha256(std::initializer_list<ByteSpan> parts, Digest& out) {
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (const ByteSpan part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    unsigned int n = 0;
    return ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == out.size();
}

bool HmacSha256(ByteSpan key, std::initializer_list<ByteSpan> parts, Digest& out) {
    const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    // A failed fetch leaves ctx null as well, which makes ok false below. Being declared after
    // mac, ctx is released first.
    const std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    // The parameter constructor wants a non-const pointer and keeps it without copying the text,
    // so this array must live until EVP_MAC_init has run. The length 0 there means the string is
    // measured up to its terminator.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1;
    for (const ByteSpan part : parts) ok = ok && EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
    std::size_t n = 0;
    return ok && EVP_MAC_final(ctx.get(), out.data(), &n, out.size()) == 1 && n == out.size();
}

bool ChaChaPolyOpen(ByteSpan key, ByteSpan nonce, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag,
                    std::span<std::uint8_t> plain) {
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16 || plain.size() != ciphertext.size()) return false;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The order matters: key and nonce first, then the expected tag, then aad, then ciphertext. A
    // null output pointer marks the aad as data that is authenticated but not decrypted. The
    // const_cast is needed because the ctrl call takes a void pointer.
    bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) == 1 &&
              (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), Int(aad.size())) == 1) &&
              (ciphertext.empty() ||
               EVP_DecryptUpdate(ctx.get(), plain.data(), &n, ciphertext.data(), Int(ciphertext.size())) == 1);
    // Final checks the tag.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &n) == 1;
    // EVP_DecryptUpdate has already written plaintext before the tag is checked, so a mismatch
    // must erase it.
    if (!ok) Wipe(plain.data(), plain.size());
    return ok;
}

void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

} // namespace sorvex_tools
