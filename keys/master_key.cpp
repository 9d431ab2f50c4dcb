// SPDX-License-Identifier: Apache-2.0
#include "master_key.h"

#include "core/fault.h"
#include "crypto/crypto.h"
#include "key_der.h"
#include "server_key_table.h"

namespace sorvex_impl {

InstalledPrivateKey ParseInstalledKey(Bytes der) noexcept {
    InstalledPrivateKey installed;
    PrivateKeyFields fields;
    installed.State = InjectedFailure(FaultPoint::DerParse, Sorvex_ErrKeyParse);
    if (installed.State == Sorvex_Ok) installed.State = ReadPrivateKey(der, fields);
    if (installed.State == Sorvex_Ok && fields.HasPoint) installed.State = crypto::CheckPoint(fields.Point);
    if (installed.State == Sorvex_Ok) installed.State = crypto::ImportPrivateKey(fields.Scalar, installed.Key);
    return installed;
}

Result DeriveMasterKey(const InstalledPrivateKey& privateKey, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    // A private key that does not parse decides first; one that parses but
    // is no P-256 key only after the peer key has parsed.
    if (privateKey.State != Sorvex_Ok && privateKey.State != Sorvex_ErrEcdh) return privateKey.State;
    crypto::Point point;
    Result peer = InjectedFailure(FaultPoint::DerParse, Sorvex_ErrKeyParse);
    if (peer == Sorvex_Ok) peer = ReadPublicKeyPoint(peerPublicKey, point);
    if (peer == Sorvex_ErrKeyParse || peer == Sorvex_ErrOutOfMemory) return peer;
    if (privateKey.State == Sorvex_ErrEcdh || peer == Sorvex_ErrEcdh) return Sorvex_ErrEcdh;
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    return crypto::Derive(*privateKey.Key, point, out);
}

Result DeriveClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    return DeriveMasterKey(OwnPrivateKey(ctx), peerPublicKey, out);
}

Result DeriveServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    InstalledPrivateKey privateKey;
    if (!CopyServerPrivateKey(ctx, keyId, privateKey)) return Sorvex_ErrNoServerKey;
    return DeriveMasterKey(privateKey, peerPublicKey, out);
}

} // namespace sorvex_impl
