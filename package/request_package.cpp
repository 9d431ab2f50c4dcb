// SPDX-License-Identifier: Apache-2.0
#include "request_package.h"

#include "core/fault.h"
#include "crypto/crypto.h"
#include "frame.h"

#include <cstring>

namespace sorvex_impl {

// Encrypts and decrypts the session key a request carries, and reads the sender's key id and
// public key from a request without a Session or master key, so the tag stays unchecked there.
Result EncryptCarriedSessionKey(const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                std::uint8_t* out) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Aes, Sorvex_ErrAes); r != Sorvex_Ok) return r;
    return crypto::AesEncryptBlocks(masterKey, sessionKey, out);
}

Result DecryptCarriedSessionKey(const std::uint8_t* masterKey, Bytes encrypted, SecretKey& sessionKey) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Aes, Sorvex_ErrAes); r != Sorvex_Ok) return r;
    // Only the pointer goes on, so the caller must have made sure that encrypted holds both
    // 16-byte blocks, 32 bytes.
    return crypto::AesDecryptBlocks(masterKey, encrypted.data(), sessionKey.data());
}

Result GetPublicKeyFromRequest(const std::uint8_t* package, std::uint32_t length, std::uint8_t* keyId,
                               std::uint8_t* publicKey) noexcept {
    if (package == nullptr || keyId == nullptr || publicKey == nullptr) return Sorvex_ErrInvalidParam;
    ByteReader reader(Bytes(package, length));
    auto header = ReadHeader(reader);
    if (!header) return Sorvex_ErrPackageTooShort;
    auto part = ReadFixedPart(reader, *header, kTypeRequest);
    if (!part) return Sorvex_ErrPackageTooShort;
    // The last check: the outputs are written only past it, so a refused request leaves both
    // untouched.
    if (header->FormatMarker != kFormatMarker) return Sorvex_ErrBadFormatMarker;
    *keyId = header->KeyId;
    std::memcpy(publicKey, part->SenderPublicKey.data(), kPublicKeySize);
    return Sorvex_Ok;
}

} // namespace sorvex_impl
