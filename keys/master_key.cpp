// SPDX-License-Identifier: Apache-2.0
#include "master_key.h"

#include "core/fault.h"
#include "key_der.h"
#include "key_pair.h"
#include "server_key_table.h"

#include <cstring>

namespace sorvex_impl {

// Turns a private key DER into a usable key once, so that later ECDH calls need no parsing of it.
// ParseInstalledKey keeps a parse failure in State instead of returning it, and DeriveMasterKey
// hands that code back. The client and server wrappers differ only in where they take their copy
// of the key from.
Result ParseInstalledKey(const std::uint8_t* der, std::uint32_t length, InstalledPrivateKey& out) noexcept {
    Secret<kKeyBufferSize> buffer;
    // The caller keeps length within kKeyBufferSize, as SetOwnKeyPair does; the zero test keeps a
    // null der out of memcpy.
    if (length != 0) std::memcpy(buffer.data(), der, length);
    InstalledPrivateKey parsed;
    PrivateKeyFields fields;
    parsed.State = InjectedFailure(FaultPoint::DerParse, Sorvex_ErrKeyParse);
    if (parsed.State == Sorvex_Ok) parsed.State = ReadPrivateKey(Bytes(buffer.data(), buffer.size()), fields);
    if (parsed.State == Sorvex_Ok && fields.HasPoint) parsed.State = crypto::CheckPoint(fields.Point);
    if (parsed.State == Sorvex_Ok) parsed.State = crypto::ImportPrivateKey(fields.Scalar, parsed.Key);
    // Running out of memory is no property of the key.
    if (parsed.State == Sorvex_ErrOutOfMemory) return Sorvex_ErrOutOfMemory;
    out = std::move(parsed);
    return Sorvex_Ok;
}

Result DeriveMasterKey(const InstalledPrivateKey& privateKey, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    // A private key that does not parse decides first; one that parses but
    // is no P-256 key only after the peer key has parsed.
    if (privateKey.State != Sorvex_Ok && privateKey.State != Sorvex_ErrEcdh) return privateKey.State;
    crypto::Point point;
    Result peer = InjectedFailure(FaultPoint::DerParse, Sorvex_ErrKeyParse);
    if (peer == Sorvex_Ok) peer = ReadPublicKeyPoint(peerPublicKey, point);
    // A peer key that does not parse outranks a foreign curve: a private key in state ErrEcdh
    // gives ErrKeyParse with such a peer, but ErrEcdh with a readable one.
    if (peer == Sorvex_ErrKeyParse || peer == Sorvex_ErrOutOfMemory) return peer;
    if (privateKey.State == Sorvex_ErrEcdh || peer == Sorvex_ErrEcdh) return Sorvex_ErrEcdh;
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    // Only State Ok gets this far, so Key is the one ImportPrivateKey filled.
    return crypto::Derive(*privateKey.Key, point, out);
}

Result DeriveClientMasterKey(const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    return DeriveMasterKey(OwnPrivateKey(), peerPublicKey, out);
}

Result DeriveServerMasterKey(std::uint32_t keyId, const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    InstalledPrivateKey privateKey;
    if (!CopyServerPrivateKey(keyId, privateKey)) return Sorvex_ErrNoServerKey;
    return DeriveMasterKey(privateKey, peerPublicKey, out);
}

} // namespace sorvex_impl
