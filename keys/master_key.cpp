// SPDX-License-Identifier: Apache-2.0
#include "master_key.h"

#include "core/mbed_guard.h"
#include "core/random.h"
#include "server_key_table.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

#include <cstring>

namespace sorvex {
namespace {

// The derivation never computes on another curve than P-256: a key that
// parses but lies elsewhere, or a point not on the curve, is refused
// before any scalar multiplication.
bool IsP256(const mbedtls_pk_context* pk) noexcept {
    if (!mbedtls_pk_can_do(pk, MBEDTLS_PK_ECKEY_DH)) return false;
    const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(*pk);
    return ec != nullptr && ec->grp.id == MBEDTLS_ECP_DP_SECP256R1;
}

} // namespace

Result DeriveMasterKey(const Secret<kKeyBufferSize>& privateKeyDer, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    PkContext own;
    PkContext peer;
    EcdhContext ecdh;

    if (mbedtls_pk_parse_key(own.get(), privateKeyDer.data(), privateKeyDer.size(), nullptr, 0) != 0)
        return Sorvex_ErrKeyParse;
    if (mbedtls_pk_parse_public_key(peer.get(), peerPublicKey, kPublicKeySize) != 0)
        return Sorvex_ErrKeyParse;
    if (!IsP256(own.get()) || !IsP256(peer.get())) return Sorvex_ErrEcdh;

    const mbedtls_ecp_keypair* ownKey = mbedtls_pk_ec(*own.get());
    const mbedtls_ecp_keypair* peerKey = mbedtls_pk_ec(*peer.get());
    if (mbedtls_ecp_check_pubkey(&peerKey->grp, &peerKey->Q) != 0) return Sorvex_ErrEcdh;

    if (mbedtls_ecdh_setup(ecdh.get(), MBEDTLS_ECP_DP_SECP256R1) != 0 ||
        mbedtls_ecdh_get_params(ecdh.get(), ownKey, MBEDTLS_ECDH_OURS) != 0 ||
        mbedtls_ecdh_get_params(ecdh.get(), peerKey, MBEDTLS_ECDH_THEIRS) != 0)
        return Sorvex_ErrEcdh;

    SecretKey secret;
    std::size_t written = 0;
    RandomSource source;
    int ret = mbedtls_ecdh_calc_secret(ecdh.get(), &written, secret.data(), secret.size(),
                                       DrawRandomForMbed, &source);
    if (source.Refused) return Sorvex_ErrRandom;
    if (ret != 0 || written != kKeySize) return Sorvex_ErrEcdh;
    std::memcpy(out, secret.data(), kKeySize);
    return Sorvex_Ok;
}

Result DeriveClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    Secret<kKeyBufferSize> privateKey;
    CopyOwnPrivateKey(ctx, privateKey);
    return DeriveMasterKey(privateKey, peerPublicKey, out);
}

Result DeriveServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    Secret<kKeyBufferSize> privateKey;
    if (!CopyServerPrivateKey(ctx, keyId, privateKey)) return Sorvex_ErrNoServerKey;
    return DeriveMasterKey(privateKey, peerPublicKey, out);
}

} // namespace sorvex
