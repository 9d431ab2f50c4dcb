// SPDX-License-Identifier: Apache-2.0
#include "request_reception.h"

#include "core/mbed_guard.h"
#include "core/mbed_result.h"
#include "frame.h"
#include "keys/master_key.h"
#include "keys/master_key_source.h"
#include "request_package.h"

#include <mbedtls/aes.h>

#include <cstring>

namespace sorvex {
namespace {

// The parts of a received request, located once.
struct ReceivedRequest {
    RequestFixedPart Part;
    Bytes Body;
    Bytes Tag;
};

// The checks both roles make first: a Session, the whole package, the
// format marker.
Result Locate(const Session* session, Bytes package, std::uint32_t bodyLength,
              std::optional<ReceivedRequest>& request) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    ByteReader reader(package);
    auto part = ReadRequestFixedPart(reader);
    auto body = reader.take(bodyLength);
    auto tag = reader.take(kTagSize);
    if (!part || !body || !tag) return Sorvex_ErrPackageTooShort;
    if (part->Header.Byte5 != kFormatMarker) return Sorvex_ErrBadFormatMarker;
    request = ReceivedRequest{*part, *body, *tag};
    return Sorvex_Ok;
}

Result CheckTag(const std::uint8_t* tagKey, const ReceivedRequest& request) noexcept {
    std::uint8_t tag[kTagSize];
    if (ComputePackageTag(tagKey, request.Part.Fixed, request.Body, tag) != Sorvex_Ok) return Sorvex_ErrTagCompute;
    return EqualConstTime(tag, request.Tag.data(), kTagSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
}

Result DecryptSessionKey(const std::uint8_t* masterKey, Bytes encrypted, SecretKey& sessionKey) noexcept {
    AesContext aes;
    int ret = MbedCall(FaultPoint::Aes, [&] { return mbedtls_aes_setkey_dec(aes.get(), masterKey, 256); });
    for (std::size_t half = 0; half < kKeySize && ret == 0; half += 16)
        ret = MbedCall(FaultPoint::Aes, [&] {
            return mbedtls_aes_crypt_ecb(aes.get(), MBEDTLS_AES_DECRYPT, encrypted.data() + half,
                                         sessionKey.data() + half);
        });
    return ret == 0 ? Sorvex_Ok : MbedFailure(ret, Sorvex_ErrAes);
}

// The checks both roles share once the master key is known and the tag key
// chosen: the tag, then the session key it carries. Writes nothing.
Result Verify(const ReceivedRequest& request, const std::uint8_t* masterKey, const std::uint8_t* tagKey,
              SecretKey& sessionKey) noexcept {
    if (Result r = CheckTag(tagKey, request); r != Sorvex_Ok) return r;
    return DecryptSessionKey(masterKey, request.Part.EncryptedSessionKey, sessionKey);
}

// The last writes of a request that passed every check: the session key,
// then the body.
void CommitSessionKeyAndBody(Session& session, const ReceivedRequest& request, const SecretKey& sessionKey,
                             const ReceptionOutput& output) noexcept {
    if (output.IntoSession)
        StoreSessionEncKey(session, sessionKey.data());
    else if (output.SessionKey != nullptr)
        std::memmove(output.SessionKey, sessionKey.data(), kKeySize);
    CryptPackageBody(sessionKey.data(), request.Part.Header.Sequence, request.Body, output.Out);
    *output.OutLength = static_cast<std::uint32_t>(request.Body.size());
}

} // namespace

Result DecodeRequestPackage(LibraryContext& ctx, Session* session, Bytes package, std::uint32_t bodyLength,
                            const ReceptionOutput& output) noexcept {
    std::optional<ReceivedRequest> request;
    if (Result r = Locate(session, package, bodyLength, request); r != Sorvex_Ok) return r;

    const std::uint8_t* peer = request->Part.SenderPublicKey.data();
    SecretKey master;
    bool derived = false;
    if (Result r = FindClientMasterKey(ctx, peer, master.data(), derived); r != Sorvex_Ok) return r;
    SecretKey sessionKey;
    if (Result r = Verify(*request, master.data(), master.data(), sessionKey); r != Sorvex_Ok) return r;

    if (derived) RememberClientMasterKey(ctx, peer, master.data());
    std::memmove(output.PeerPublicKey, peer, kPublicKeySize);
    std::memmove(output.MasterKey, master.data(), kKeySize);
    CommitSessionKeyAndBody(*session, *request, sessionKey, output);
    return Sorvex_Ok;
}

Result SrvDecodeRequestPackage(LibraryContext& ctx, Session* session, Bytes package, std::uint32_t bodyLength,
                               const ReceptionOutput& output) noexcept {
    std::optional<ReceivedRequest> request;
    if (Result r = Locate(session, package, bodyLength, request); r != Sorvex_Ok) return r;

    const std::uint8_t keyId = request->Part.Header.Byte6;
    const std::uint8_t* peer = request->Part.SenderPublicKey.data();

    // A repeated request from the peer of the Session's key pair under the
    // same key id reuses the Session's master key.
    const bool reuse = session->KeyPairSet == 1 && session->KeyId == keyId &&
                       EqualConstTime(output.PeerPublicKey, peer, kPublicKeySize);

    // The cache is asked before reuse is considered.
    enum class Source { Cache, Reuse, Derived };
    Source source = Source::Cache;
    SecretKey master;
    if (CachedServerMasterKey(ctx, keyId, peer, master.data()) != Sorvex_Ok) {
        if (reuse) {
            source = Source::Reuse;
            std::memcpy(master.data(), session->MasterKey.data(), kKeySize);
        } else {
            source = Source::Derived;
            if (Result r = DeriveServerMasterKey(ctx, keyId, peer, master.data()); r != Sorvex_Ok) return r;
        }
    }

    // The tag key as the session key holds it at this moment.
    SecretKey tagKey;
    std::memcpy(tagKey.data(), session->VerifyUseSessionKey != 0 ? output.SessionKey : master.data(), kKeySize);
    SecretKey sessionKey;
    if (Result r = Verify(*request, master.data(), tagKey.data(), sessionKey); r != Sorvex_Ok) return r;

    if (source == Source::Derived) RememberServerMasterKey(ctx, keyId, peer, master.data());
    if (!reuse) std::memmove(output.PeerPublicKey, peer, kPublicKeySize);
    if (source != Source::Reuse) {
        std::memmove(output.MasterKey, master.data(), kKeySize);
        session->KeyPairSet = 1;
    }
    CommitSessionKeyAndBody(*session, *request, sessionKey, output);
    session->KeyId = keyId;
    return Sorvex_Ok;
}

Result SrvDecodeRequestToBuffers(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                 std::uint32_t bodyLength, const ReceptionOutput& output) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    if (package == nullptr || output.Out == nullptr || output.OutLength == nullptr || output.MasterKey == nullptr ||
        output.PeerPublicKey == nullptr || (output.SessionKey == nullptr && session->VerifyUseSessionKey != 0))
        return Sorvex_ErrInvalidParam;
    if (bodyLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
    // The caller vouches for the start of the header and for everything the
    // extension length byte implies.
    ByteReader start(Bytes(package, 3));
    const HeaderFields fields = ReadHeaderFields(start);
    const std::size_t length = kRequestOverhead + std::size_t{fields.Header.ExtLength} + bodyLength;
    return SrvDecodeRequestPackage(ctx, session, Bytes(package, length), bodyLength, output);
}

} // namespace sorvex
