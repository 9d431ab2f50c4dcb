// SPDX-License-Identifier: Apache-2.0
#include "key_pair.h"

#include "core/random.h"
#include "crypto/crypto.h"
#include "key_der.h"
#include "master_key.h"

#include <cstring>
#include <mutex>

namespace sorvex {
namespace {

constexpr unsigned char kKeyGenPersonalization[] = {'g', 'e', 'n', '_', 'k', 'e', 'y'};

} // namespace

Result GenerateKeyPair(std::uint8_t* publicKey, std::uint32_t* publicKeyLength,
                       std::uint8_t* privateKey, std::uint32_t* privateKeyLength) noexcept {
    if (publicKey == nullptr || publicKeyLength == nullptr || privateKey == nullptr ||
        privateKeyLength == nullptr)
        return Sorvex_ErrInvalidParam;

    if (ReseedGenerator(Bytes(kKeyGenPersonalization, sizeof kKeyGenPersonalization)) != Sorvex_Ok)
        return Sorvex_ErrDrbgSeed;
    crypto::Scalar scalar;
    crypto::Point point;
    if (Result r = crypto::GenerateKeyPair(scalar, point); r != Sorvex_Ok) return r;

    // Both encodings have a fixed frame around the point and the scalar.
    PublicKey der;
    WritePublicKeyDer(point, der.data());
    std::memcpy(publicKey, der.data(), der.size());
    *publicKeyLength = static_cast<std::uint32_t>(der.size());

    Secret<kKeyBufferSize> scratch;
    const std::size_t n = WritePrivateKeyDer(scalar, point, scratch.data());
    std::memcpy(privateKey, scratch.data(), n);
    *privateKeyLength = static_cast<std::uint32_t>(n);
    return Sorvex_Ok;
}

Result SetOwnKeyPair(LibraryContext& ctx, const std::uint8_t* publicKey, std::uint32_t publicKeyLength,
                     const std::uint8_t* privateKey, std::uint32_t privateKeyLength) noexcept {
    if (publicKey == nullptr || privateKey == nullptr || publicKeyLength == 0 || privateKeyLength == 0 ||
        publicKeyLength > kKeyBufferSize || privateKeyLength > kKeyBufferSize)
        return Sorvex_ErrInvalidParam;
    {
        // Bytes past the new keys keep what they held: the parser reads the
        // key's own outer length. The key is parsed here, once, for every
        // derivation that follows.
        std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
        std::memcpy(ctx.OwnPBKey.data(), publicKey, publicKeyLength);
        std::memcpy(ctx.OwnPRKey.data(), privateKey, privateKeyLength);
        ctx.OwnKey = ParseInstalledKey(Bytes(ctx.OwnPRKey));
    }
    EmptyMasterKeyCache(ctx);
    return Sorvex_Ok;
}

} // namespace sorvex
