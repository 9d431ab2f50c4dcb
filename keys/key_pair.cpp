// SPDX-License-Identifier: Apache-2.0
#include "key_pair.h"

#include "core/mbed_guard.h"
#include "core/mbed_result.h"
#include "core/random.h"

#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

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

    PkContext pk;
    if (ReseedGenerator(Bytes(kKeyGenPersonalization, sizeof kKeyGenPersonalization)) != Sorvex_Ok)
        return Sorvex_ErrDrbgSeed;
    int ret = MbedCall(FaultPoint::KeySetup,
                       [&] { return mbedtls_pk_setup(pk.get(), mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)); });
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrPkSetup);

    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(*pk.get());
    RandomSource source;
    ret = MbedCall(FaultPoint::KeyGen, [&] { return mbedtls_ecp_group_load(&ec->grp, MBEDTLS_ECP_DP_SECP256R1); });
    if (ret == 0)
        ret = MbedCall(FaultPoint::KeyGen, [&] {
            return mbedtls_ecp_gen_keypair(&ec->grp, &ec->d, &ec->Q, DrawRandomForMbed, &source);
        });
    // A draw refused by the generator (FiniLib ran meanwhile) is the
    // generator's failure, not the key generation's.
    if (source.Refused) return Sorvex_ErrRandom;
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyGen);

    // The writers fill the buffer from its end.
    Secret<kKeyBufferSize> scratch;
    int n = MbedCall(FaultPoint::DerWrite,
                     [&] { return mbedtls_pk_write_pubkey_der(pk.get(), scratch.data(), scratch.size()); });
    if (n <= 0) return MbedFailure(n, Sorvex_ErrWritePBKey);
    std::memcpy(publicKey, scratch.data() + scratch.size() - static_cast<std::size_t>(n),
                static_cast<std::size_t>(n));
    *publicKeyLength = static_cast<std::uint32_t>(n);

    Wipe(scratch.data(), scratch.size());
    n = MbedCall(FaultPoint::DerWrite,
                 [&] { return mbedtls_pk_write_key_der(pk.get(), scratch.data(), scratch.size()); });
    if (n <= 0) return MbedFailure(n, Sorvex_ErrWritePRKey);
    std::memcpy(privateKey, scratch.data() + scratch.size() - static_cast<std::size_t>(n),
                static_cast<std::size_t>(n));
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
        // leave the tail of the old private key behind.
        std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
        Wipe(ctx.OwnPBKey.data(), ctx.OwnPBKey.size());
        Wipe(ctx.OwnPRKey.data(), ctx.OwnPRKey.size());
        std::memcpy(ctx.OwnPBKey.data(), publicKey, publicKeyLength);
        std::memcpy(ctx.OwnPRKey.data(), privateKey, privateKeyLength);
    }
    EmptyMasterKeyCache(ctx);
    return Sorvex_Ok;
}

} // namespace sorvex
