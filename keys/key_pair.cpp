// SPDX-License-Identifier: Apache-2.0
#include "key_pair.h"

#include "core/fault.h"
#include "crypto/random.h"
#include "crypto/crypto.h"
#include "key_der.h"
#include "key_store.h"
#include "master_key_cache.h"

#include <cstring>
#include <mutex>
#include <utility>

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

Result SetOwnKeyPair(const std::uint8_t* publicKey, std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                     std::uint32_t privateKeyLength) noexcept {
    if (publicKey == nullptr || privateKey == nullptr || publicKeyLength == 0 || privateKeyLength == 0 ||
        publicKeyLength > kKeyBufferSize || privateKeyLength > kKeyBufferSize)
        return Sorvex_ErrInvalidParam;
    InstalledPrivateKey parsed;
    if (Result r = ParseInstalledKey(privateKey, privateKeyLength, parsed); r != Sorvex_Ok) return r;
    OwnKeyPair& own = Keys().Own;
    {
        // The bytes past the new public key are cleared: a shorter key must
        // not leave the tail of the old one behind.
        std::lock_guard<std::mutex> lock(own.Lock);
        own.PublicKey.fill(0);
        std::memcpy(own.PublicKey.data(), publicKey, publicKeyLength);
        std::swap(own.PrivateKey, parsed);
    }
    // parsed now holds the old key, freed here, outside the lock.
    EmptyMasterKeyCache();
    return Sorvex_Ok;
}

void CopyOwnPublicKey(std::array<std::uint8_t, kKeyBufferSize>& out) noexcept {
    OwnKeyPair& own = Keys().Own;
    std::lock_guard<std::mutex> lock(own.Lock);
    out = own.PublicKey;
}

InstalledPrivateKey OwnPrivateKey() noexcept {
    OwnKeyPair& own = Keys().Own;
    std::lock_guard<std::mutex> lock(own.Lock);
    return own.PrivateKey;
}

} // namespace sorvex_impl
