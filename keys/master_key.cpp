// SPDX-License-Identifier: Apache-2.0
#include "master_key.h"

#include "core/mbed_guard.h"
#include "core/mbed_result.h"
#include "core/random.h"
#include "server_key_table.h"

#include <mbedtls/base64.h>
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

constexpr char kPemHeader[] = "-----BEGIN EC PRIVATE KEY-----\n";
constexpr char kPemFooter[] = "\n-----END EC PRIVATE KEY-----\n";
// Header, the base64 of the 128-byte buffer (172 characters), footer and
// the terminating zero byte that the parser looks for.
constexpr std::size_t kPemCapacity = sizeof kPemHeader - 1 + 176 + sizeof kPemFooter;

// mbed TLS's DER entry tries the key formats in turn and reports a failure
// of the last one as a format error, an allocation failure included; its
// PEM entry for "EC PRIVATE KEY" runs the same ECPrivateKey parser and hands
// its error on. So the key goes in as PEM first, and only a key that does
// not parse that way (another form, such as PKCS#8) through the DER entry.
int ParsePrivateKey(mbedtls_pk_context* pk, const Secret<kKeyBufferSize>& der) noexcept {
    Secret<kPemCapacity> pem;
    std::size_t at = sizeof kPemHeader - 1;
    std::memcpy(pem.data(), kPemHeader, at);
    std::size_t written = 0;
    if (mbedtls_base64_encode(pem.data() + at, pem.size() - at, &written, der.data(), der.size()) == 0) {
        at += written;
        std::memcpy(pem.data() + at, kPemFooter, sizeof kPemFooter); // with its zero byte
        const int ret = mbedtls_pk_parse_key(pk, pem.data(), at + sizeof kPemFooter, nullptr, 0);
        if (ret == 0 || IsMbedOutOfMemory(ret)) return ret;
        mbedtls_pk_free(pk);
        mbedtls_pk_init(pk);
    }
    return mbedtls_pk_parse_key(pk, der.data(), der.size(), nullptr, 0);
}

} // namespace

Result DeriveMasterKey(const Secret<kKeyBufferSize>& privateKeyDer, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    PkContext own;
    PkContext peer;
    EcdhContext ecdh;

    int ret = MbedCall(FaultPoint::DerParse, [&] { return ParsePrivateKey(own.get(), privateKeyDer); });
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    ret = MbedCall(FaultPoint::DerParse,
                   [&] { return mbedtls_pk_parse_public_key(peer.get(), peerPublicKey, kPublicKeySize); });
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    if (!IsP256(own.get()) || !IsP256(peer.get())) return Sorvex_ErrEcdh;

    const mbedtls_ecp_keypair* ownKey = mbedtls_pk_ec(*own.get());
    const mbedtls_ecp_keypair* peerKey = mbedtls_pk_ec(*peer.get());
    ret = MbedCall(FaultPoint::Ecdh, [&] { return mbedtls_ecp_check_pubkey(&peerKey->grp, &peerKey->Q); });
    if (ret == 0) ret = MbedCall(FaultPoint::Ecdh, [&] { return mbedtls_ecdh_setup(ecdh.get(), MBEDTLS_ECP_DP_SECP256R1); });
    if (ret == 0)
        ret = MbedCall(FaultPoint::Ecdh, [&] { return mbedtls_ecdh_get_params(ecdh.get(), ownKey, MBEDTLS_ECDH_OURS); });
    if (ret == 0)
        ret = MbedCall(FaultPoint::Ecdh,
                       [&] { return mbedtls_ecdh_get_params(ecdh.get(), peerKey, MBEDTLS_ECDH_THEIRS); });
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);

    SecretKey secret;
    std::size_t written = 0;
    RandomSource source;
    ret = MbedCall(FaultPoint::Ecdh, [&] {
        return mbedtls_ecdh_calc_secret(ecdh.get(), &written, secret.data(), secret.size(), DrawRandomForMbed,
                                        &source);
    });
    if (source.Refused) return Sorvex_ErrRandom;
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);
    if (written != kKeySize) return Sorvex_ErrEcdh;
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
