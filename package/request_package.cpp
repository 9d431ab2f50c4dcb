// SPDX-License-Identifier: Apache-2.0
#include "request_package.h"

#include "core/fault.h"
#include "keys/server_key_table.h"

#include "crypto/crypto.h"

#include <cstring>

namespace sorvex_impl {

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

std::optional<ReceivedRequest> LocateRequest(Bytes package, std::optional<std::uint32_t> bodyLength) noexcept {
    ByteReader reader(package);
    auto part = ReadRequestFixedPart(reader);
    if (!part) return std::nullopt;
    auto body = reader.take(bodyLength.value_or(part->Header.BodyLength));
    auto tag = reader.take(kTagSize);
    if (!body || !tag) return std::nullopt;
    return ReceivedRequest{*part, *body, *tag};
}

Result CheckRequestTag(const std::uint8_t* tagKey, const ReceivedRequest& request) noexcept {
    std::uint8_t tag[kTagSize];
    if (Result r = ComputePackageTag(tagKey, request.Part.Fixed, request.Body, tag); r != Sorvex_Ok) return r;
    return EqualConstTime(tag, request.Tag.data(), kTagSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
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

    // The package is built in a buffer of its own and copied out whole once
    // every step has succeeded: a step that fails (the crypto backend can
    // run out of memory at any of them) leaves the output untouched.
    Secret<kRequestOverhead + kMaxRequestPayload> built;
    std::uint8_t* const package = built.data();
    WriteHeader(package, kTypeRequest, payloadLength, kFormatMarker, keyId, kRequestSequence);

    // Each half of the session key is one AES-256 block under the master key.
    if (Result r = InjectedFailure(FaultPoint::Aes, Sorvex_ErrAes); r != Sorvex_Ok) return r;
    if (Result r = crypto::AesEncryptBlocks(master, sessionEncKey, package + kHeaderSize); r != Sorvex_Ok) return r;
    std::memcpy(package + kHeaderSize + kKeySize, senderPublicKey, kPublicKeySize);

    std::uint8_t* body = package + kRequestFixedSize;
    if (payload != nullptr && payloadLength != 0)
        if (Result r = CryptPackageBody(sessionEncKey, kRequestSequence, Bytes(payload, payloadLength), body);
            r != Sorvex_Ok)
            return r;

    // The tag through the Session's own HMAC state (made with the Session),
    // keyed with the master key: no allocation of its own.
    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(session, master, hmac); r != Sorvex_Ok) return r;
    if (Result r = ComputePackageTag(*hmac, Bytes(package, kRequestFixedSize), Bytes(body, payloadLength),
                                     body + payloadLength);
        r != Sorvex_Ok)
        return r;
    const std::size_t length = kRequestOverhead + payloadLength;
    std::memcpy(out, package, length);
    *outLength = static_cast<std::uint32_t>(length);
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

    const std::uint32_t role = SessionRole(ctx, *session);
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

} // namespace sorvex_impl
