// SPDX-License-Identifier: Apache-2.0
#include "request_package.h"

#include "core/mbed_guard.h"
#include "core/mbed_result.h"
#include "keys/server_key_table.h"

#include <mbedtls/aes.h>

#include <cstring>

namespace sorvex {

std::optional<RequestFixedPart> ReadRequestFixedPart(ByteReader& reader) noexcept {
    const std::size_t start = reader.position();
    auto header = ReadHeader(reader);
    if (!header) return std::nullopt;
    auto encryptedKey = reader.take(kKeySize);
    auto publicKey = reader.take(kPublicKeySize);
    if (!encryptedKey || !publicKey) return std::nullopt;
    RequestFixedPart part;
    part.Header = *header;
    part.EncryptedSessionKey = *encryptedKey;
    part.SenderPublicKey = *publicKey;
    part.Fixed = reader.consumed().subspan(start);
    return part;
}

Result BuildRequestPackage(Session& session, std::uint8_t keyId, const std::uint8_t* senderPublicKey,
                           const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                           const std::uint8_t* payload, std::uint16_t payloadLength, std::uint8_t* out,
                           std::uint32_t* outLength) noexcept {
    // The Session takes both keys first; this stands even if a later step fails.
    std::memmove(session.MasterKey.data(), masterKey, kKeySize);
    StoreSessionEncKey(session, sessionKey);
    const std::uint8_t* master = session.MasterKey.data();
    const std::uint8_t* sessionEncKey = session.SessionEncKey.data();

    WriteHeader(out, kTypeRequest, payloadLength, kFormatMarker, keyId, kRequestSequence);

    // Each half of the session key is one AES-256 block under the master key.
    {
        AesContext aes;
        SecretKey encrypted;
        int ret = MbedCall(FaultPoint::Aes, [&] { return mbedtls_aes_setkey_enc(aes.get(), master, 256); });
        for (std::size_t half = 0; half < kKeySize && ret == 0; half += 16)
            ret = MbedCall(FaultPoint::Aes, [&] {
                return mbedtls_aes_crypt_ecb(aes.get(), MBEDTLS_AES_ENCRYPT, sessionEncKey + half,
                                             encrypted.data() + half);
            });
        if (ret != 0) return MbedFailure(ret, Sorvex_ErrAes);
        std::memcpy(out + kHeaderSize, encrypted.data(), kKeySize);
    }
    std::memcpy(out + kHeaderSize + kKeySize, senderPublicKey, kPublicKeySize);

    std::uint8_t* body = out + kRequestFixedSize;
    if (payload != nullptr && payloadLength != 0)
        CryptPackageBody(sessionEncKey, kRequestSequence, Bytes(payload, payloadLength), body);

    std::uint8_t tag[kTagSize];
    if (ComputePackageTag(master, Bytes(out, kRequestFixedSize), Bytes(body, payloadLength), tag) != Sorvex_Ok)
        return Sorvex_ErrTagCompute;
    std::memcpy(body + payloadLength, tag, kTagSize);
    *outLength = static_cast<std::uint32_t>(kRequestOverhead + payloadLength);
    return Sorvex_Ok;
}

Result EncodeRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                            const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                            const std::uint8_t* payload, std::uint16_t payloadLength, std::uint8_t* out,
                            std::uint32_t* outLength) noexcept {
    // A length without bytes would announce a body that is never written.
    if (session == nullptr || masterKey == nullptr || sessionKey == nullptr || out == nullptr ||
        outLength == nullptr || (payload == nullptr && payloadLength != 0))
        return Sorvex_ErrInvalidParam;

    const std::uint32_t role = ctx.UserType.load();
    if (role == kRoleServer) {
        // The table entry is only a check here; the request carries OwnPBKey.
        if (!HasServerKey(ctx, keyId)) return Sorvex_ErrNoServerKey;
    } else if (role != kRoleClient) {
        return Sorvex_Ok;
    }
    if (payloadLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;

    std::array<std::uint8_t, kKeyBufferSize> sender;
    CopyOwnPublicKey(ctx, sender);
    return BuildRequestPackage(*session, keyId, sender.data(), masterKey, sessionKey, payload, payloadLength, out,
                               outLength);
}

Result GetPublicKeyFromRequest(const std::uint8_t* package, std::uint32_t length, std::uint8_t* keyId,
                               std::uint8_t* publicKey) noexcept {
    if (package == nullptr || keyId == nullptr || publicKey == nullptr) return Sorvex_ErrInvalidParam;
    ByteReader reader(Bytes(package, length));
    auto part = ReadRequestFixedPart(reader);
    if (!part) return Sorvex_ErrPackageTooShort;
    if (part->Header.Byte5 != kFormatMarker) return Sorvex_ErrBadFormatMarker;
    *keyId = part->Header.Byte6;
    std::memcpy(publicKey, part->SenderPublicKey.data(), kPublicKeySize);
    return Sorvex_Ok;
}

} // namespace sorvex
