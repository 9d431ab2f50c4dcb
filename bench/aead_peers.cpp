// SPDX-License-Identifier: Apache-2.0
#include "aead_peers.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

// A 96-bit nonce from a 64-bit counter, little-endian, as both take it.
void MakeNonce(std::uint64_t counter, std::uint8_t nonce[12]) {
    std::memset(nonce, 0, 12);
    // Byte i takes bits 8i to 8i+7, so counter 0x0102 gives 02 01 and then zeros; bytes 8 to 11
    // stay zero from the memset.
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

} // namespace

SodiumAead::SodiumAead(const std::uint8_t* key) {
    // sodium_init returns 1 when it has already run, so only a negative value is a failure and
    // several objects can be made.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    std::memcpy(Key, key, sizeof Key);
}

bool SodiumAead::SealOpen(const std::uint8_t* in, std::size_t size, std::uint8_t* sealed, std::uint8_t* out) {
    std::uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    // MakeNonce writes exactly 12 bytes and callers leave 16 for the tag, so other sizes must stop
    // the build.
    static_assert(sizeof nonce == 12 && crypto_aead_chacha20poly1305_IETF_ABYTES == kAeadTagSize);
    // Counting up before use gives every call under this key a new nonce, starting at 1; the open
    // below reuses the one its seal had.
    MakeNonce(++Counter, nonce);
    unsigned long long sealedLength = 0;
    unsigned long long outLength = 0;
    return crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &sealedLength, in, size, nullptr, 0, nullptr, nonce,
                                                     Key) == 0 &&
           crypto_aead_chacha20poly1305_ietf_decrypt(out, &outLength, nullptr, sealed, sealedLength, nullptr, 0,
                                                     nonce, Key) == 0 &&
           outLength == size;
}

struct OpenSslAead::State {
    EVP_CIPHER* Cipher = nullptr;
    EVP_CIPHER_CTX* Seal = nullptr;
    EVP_CIPHER_CTX* Open = nullptr;
    std::uint64_t Counter = 0;
};

OpenSslAead::OpenSslAead(const std::uint8_t* key) : S(new State) {
    S->Cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    S->Seal = EVP_CIPHER_CTX_new();
    S->Open = EVP_CIPHER_CTX_new();
    // The destructor does not run when a constructor throws, so the OpenSSL objects are freed here
    // by hand. The free functions accept null, whichever step failed, and S releases the State
    // itself.
    if (S->Cipher == nullptr || S->Seal == nullptr || S->Open == nullptr ||
        EVP_EncryptInit_ex2(S->Seal, S->Cipher, key, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(S->Open, S->Cipher, key, nullptr, nullptr) != 1) {
        EVP_CIPHER_CTX_free(S->Seal);
        EVP_CIPHER_CTX_free(S->Open);
        EVP_CIPHER_free(S->Cipher);
        throw std::runtime_error("OpenSSL chacha20-poly1305 set-up failed");
    }
}

OpenSslAead::~OpenSslAead() {
    EVP_CIPHER_CTX_free(S->Seal);
    EVP_CIPHER_CTX_free(S->Open);
    EVP_CIPHER_free(S->Cipher);
}

bool OpenSslAead::SealOpen(const std::uint8_t* in, std::size_t size, std::uint8_t* sealed, std::uint8_t* out) {
    std::uint8_t nonce[12];
    MakeNonce(++S->Counter, nonce);
    // EVP takes lengths as int, so size must not exceed INT_MAX.
    const int length = static_cast<int>(size);
    int written = 0;
    int last = 0;
    // A null cipher and key keep those set in the constructor and change only the nonce. The
    // stream cipher adds no padding, so the body fills size bytes and the tag goes right behind
    // it.
    if (EVP_EncryptInit_ex2(S->Seal, nullptr, nullptr, nonce, nullptr) != 1 ||
        EVP_EncryptUpdate(S->Seal, sealed, &written, in, length) != 1 ||
        EVP_EncryptFinal_ex(S->Seal, sealed + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(S->Seal, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), sealed + size) != 1)
        return false;
    // The tag has to be set before the final call, which is where it is checked. EVP_DecryptUpdate
    // has written out by then, so out counts only when this returns true.
    return EVP_DecryptInit_ex2(S->Open, nullptr, nullptr, nonce, nullptr) == 1 &&
           EVP_DecryptUpdate(S->Open, out, &written, sealed, length) == 1 &&
           EVP_CIPHER_CTX_ctrl(S->Open, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), sealed + size) == 1 &&
           EVP_DecryptFinal_ex(S->Open, out + written, &last) == 1;
}

} // namespace bench
