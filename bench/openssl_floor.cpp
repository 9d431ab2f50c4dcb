// SPDX-License-Identifier: Apache-2.0
#include "openssl_floor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

// Runs three bare OpenSSL operations: a P-256 derivation, a P-256 key generation and a ChaCha20
// pass. The constructors do the set-up once, with MakeKey importing the keys for FloorDerive, and
// keep the handles in State; Step or Crypt then repeats the operation. A failed set-up throws,
// while a failed step returns false. State holds raw handles that unique_ptr would not release, so
// each destructor frees them itself.
EVP_PKEY* MakeKey(const std::uint8_t* scalar, const std::uint8_t* point) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = scalar != nullptr ? BN_bin2bn(scalar, 32, nullptr) : nullptr;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    if (point != nullptr) OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, 65);
    // The builder keeps only a pointer to d, so d must stay alive until OSSL_PARAM_BLD_to_param
    // has run.
    if (d != nullptr) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        throw std::runtime_error("OpenSSL floor: key import failed");
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(d);
    return key;
}

} // namespace

struct FloorDerive::State {
    EVP_PKEY* Own = nullptr;
    EVP_PKEY* Peer = nullptr;
    EVP_PKEY_CTX* Ctx = nullptr;
    std::uint8_t Secret[32];
};

FloorDerive::FloorDerive(const std::uint8_t* ownScalar, const std::uint8_t* peerPoint) : S(new State) {
    // The own public point is not needed for the derivation.
    S->Own = MakeKey(ownScalar, nullptr);
    S->Peer = MakeKey(nullptr, peerPoint);
    S->Ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, S->Own, nullptr);
    // The peer can be set only after derive_init. The final 0 leaves out OpenSSL's validation of
    // the peer key.
    if (EVP_PKEY_derive_init(S->Ctx) != 1 || EVP_PKEY_derive_set_peer_ex(S->Ctx, S->Peer, 0) != 1)
        throw std::runtime_error("OpenSSL floor: derive set-up failed");
}

FloorDerive::~FloorDerive() {
    EVP_PKEY_CTX_free(S->Ctx);
    EVP_PKEY_free(S->Peer);
    EVP_PKEY_free(S->Own);
}

bool FloorDerive::Step() {
    // On entry length is the buffer's capacity and on return the bytes written, so every call sets
    // it afresh.
    std::size_t length = sizeof S->Secret;
    return EVP_PKEY_derive(S->Ctx, S->Secret, &length) == 1 && length == 32;
}

struct FloorGenerate::State {
    EVP_PKEY_CTX* Ctx = nullptr;
};

FloorGenerate::FloorGenerate() : S(new State) {
    S->Ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_PKEY_keygen_init(S->Ctx) != 1 || EVP_PKEY_CTX_set_params(S->Ctx, params) != 1)
        throw std::runtime_error("OpenSSL floor: keygen set-up failed");
}

FloorGenerate::~FloorGenerate() { EVP_PKEY_CTX_free(S->Ctx); }

bool FloorGenerate::Step() {
    // Null makes EVP_PKEY_generate allocate a new key. Freeing it is part of the step and also
    // accepts the null left by a failure.
    EVP_PKEY* key = nullptr;
    const bool ok = EVP_PKEY_generate(S->Ctx, &key) == 1;
    EVP_PKEY_free(key);
    return ok;
}

struct FloorChaCha20::State {
    EVP_CIPHER* Cipher = nullptr;
    EVP_CIPHER_CTX* Ctx = nullptr;
};

FloorChaCha20::FloorChaCha20(const std::uint8_t* key) : S(new State) {
    S->Cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    S->Ctx = EVP_CIPHER_CTX_new();
    const std::uint8_t iv[16] = {};
    if (S->Cipher == nullptr || EVP_EncryptInit_ex2(S->Ctx, S->Cipher, key, iv, nullptr) != 1)
        throw std::runtime_error("OpenSSL floor: ChaCha20 set-up failed");
}

FloorChaCha20::~FloorChaCha20() {
    EVP_CIPHER_CTX_free(S->Ctx);
    EVP_CIPHER_free(S->Cipher);
}

bool FloorChaCha20::Crypt(std::uint32_t sequence, const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
    // Bytes 0 to 3 are the block counter, left at 0; the nonce starts at byte 4. Sequence 258 puts
    // 02 01 00 00 there, the same nonce PlainChaCha20 builds.
    std::uint8_t iv[16] = {};
    std::memcpy(iv + 4, &sequence, 4); // little-endian on this machine
    int written = 0;
    return EVP_EncryptInit_ex2(S->Ctx, nullptr, nullptr, iv, nullptr) == 1 &&
           EVP_EncryptUpdate(S->Ctx, out, &written, in, static_cast<int>(length)) == 1;
}

} // namespace bench
