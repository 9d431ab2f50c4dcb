// SPDX-License-Identifier: Apache-2.0
#include "key_pair.h"

#include "core/fault.h"
#include "crypto/random.h"
#include "crypto/crypto.h"
#include "key_der.h"
#include "master_key.h"

#include <cstring>
#include <mutex>

namespace sorvex_impl {
namespace {

constexpr unsigned char kKeyGenPersonalization[] = {'g', 'e', 'n', '_', 'k', 'e', 'y'};

} // namespace

Result GenerateKeyPair(std::uint8_t* publicKey, std::uint32_t* publicKeyLength,
                       std::uint8_t* privateKey, std::uint32_t* privateKeyLength) noexcept {
    if (publicKey == nullptr || publicKeyLength == nullptr || privateKey == nullptr ||
        privateKeyLength == nullptr)
        return Sorvex_ErrInvalidParam;

    if (Result r = ReseedGenerator(Bytes(kKeyGenPersonalization, sizeof kKeyGenPersonalization)); r != Sorvex_Ok)
        return r;
    // The fault points stand where the steps were: the key container, the
    // generation, and the writing of each DER.
    if (Result r = InjectedFailure(FaultPoint::KeySetup, Sorvex_ErrPkSetup); r != Sorvex_Ok) return r;
    crypto::Scalar scalar;
    crypto::Point point;
    if (Result r = InjectedFailure(FaultPoint::KeyGen, Sorvex_ErrKeyGen); r != Sorvex_Ok) return r;
    if (Result r = crypto::GenerateKeyPair(scalar, point); r != Sorvex_Ok) return r;

    // Both encodings have a fixed frame around the point and the scalar.
    if (Result r = InjectedFailure(FaultPoint::DerWrite, Sorvex_ErrWritePBKey); r != Sorvex_Ok) return r;
    PublicKey der;
    WritePublicKeyDer(point, der.data());
    std::memcpy(publicKey, der.data(), der.size());
    *publicKeyLength = static_cast<std::uint32_t>(der.size());

    Secret<kKeyBufferSize> scratch;
    if (Result r = InjectedFailure(FaultPoint::DerWrite, Sorvex_ErrWritePRKey); r != Sorvex_Ok) return r;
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
        // The bytes past the new keys are cleared: a shorter key must not
        // leave the tail of the old private key behind. The key is parsed
        // here, once, for every derivation that follows.
        std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
        Wipe(ctx.OwnPBKey.data(), ctx.OwnPBKey.size());
        Wipe(ctx.OwnPRKey.data(), ctx.OwnPRKey.size());
        std::memcpy(ctx.OwnPBKey.data(), publicKey, publicKeyLength);
        std::memcpy(ctx.OwnPRKey.data(), privateKey, privateKeyLength);
        ctx.OwnKey = ParseInstalledKey(Bytes(ctx.OwnPRKey));
    }
    EmptyMasterKeyCache(ctx);
    return Sorvex_Ok;
}

} // namespace sorvex_impl
