// SPDX-License-Identifier: Apache-2.0
#include "request_reception.h"

#include "core/fault.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "keys/master_key.h"
#include "keys/master_key_source.h"
#include "request_package.h"

#include "crypto/crypto.h"

#include <cstring>

namespace sorvex_impl {
namespace {

// The checks both roles make first: a Session, the whole package, the
// format marker.
Result Locate(const Session* session, Bytes package, std::uint32_t bodyLength,
              std::optional<ReceivedRequest>& request) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    request = LocateRequest(package, bodyLength);
    if (!request) return Sorvex_ErrPackageTooShort;
    if (request->Part.Header.Byte5 != kFormatMarker) return Sorvex_ErrBadFormatMarker;
    return Sorvex_Ok;
}

Result DecryptSessionKey(const std::uint8_t* masterKey, Bytes encrypted, SecretKey& sessionKey) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Aes, Sorvex_ErrAes); r != Sorvex_Ok) return r;
    return crypto::AesDecryptBlocks(masterKey, encrypted.data(), sessionKey.data());
}

// The checks both roles share once the master key is known and the tag key
// chosen: the tag, then the session key it carries, and the body cipher
// keyed with it. Writes nothing.
Result Verify(const ReceivedRequest& request, const std::uint8_t* masterKey, const std::uint8_t* tagKey,
              SecretKey& sessionKey, crypto::CipherHandle& bodyCipher) noexcept {
    if (Result r = CheckRequestTag(tagKey, request); r != Sorvex_Ok) return r;
    if (Result r = DecryptSessionKey(masterKey, request.Part.EncryptedSessionKey, sessionKey); r != Sorvex_Ok)
        return r;
    // The body cipher keyed now, so that the commit cannot fail for want of
    // memory: restarting a keyed stream allocates nothing.
    if (!request.Body.empty()) return crypto::CipherSetKey(bodyCipher, sessionKey.data());
    return Sorvex_Ok;
}

// The last writes of a request that passed every check: the body, then
// the session key. The keyed cipher does not fail (the result is handed on
// all the same).
[[nodiscard]] Result CommitSessionKeyAndBody(Session& session, const ReceivedRequest& request,
                                             const SecretKey& sessionKey, crypto::CipherHandle& bodyCipher,
                                             const ReceptionOutput& output) noexcept {
    if (!request.Body.empty())
        if (Result r = crypto::CipherCrypt(*bodyCipher, request.Part.Header.Sequence, request.Body, output.Out);
            r != Sorvex_Ok)
            return r;
    if (output.IntoSession)
        StoreSessionEncKey(session, sessionKey.data());
    else if (output.SessionKey != nullptr)
        std::memmove(output.SessionKey, sessionKey.data(), kKeySize);
    *output.OutLength = static_cast<std::uint32_t>(request.Body.size());
    return Sorvex_Ok;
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
    crypto::CipherHandle bodyCipher;
    if (Result r = Verify(*request, master.data(), master.data(), sessionKey, bodyCipher); r != Sorvex_Ok) return r;

    if (derived) RememberClientMasterKey(ctx, peer, master.data());
    std::memmove(output.PeerPublicKey, peer, kPublicKeySize);
    std::memmove(output.MasterKey, master.data(), kKeySize);
    return CommitSessionKeyAndBody(*session, *request, sessionKey, bodyCipher, output);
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
    MasterKeyOrigin source = MasterKeyOrigin::Cache;
    SecretKey master;
    if (Result r = FindServerMasterKey(ctx, keyId, peer, reuse ? session->MasterKey.data() : nullptr, master.data(),
                                       source);
        r != Sorvex_Ok)
        return r;

    // The tag key as the session key holds it at this moment.
    SecretKey tagKey;
    std::memcpy(tagKey.data(), session->VerifyUseSessionKey != 0 ? output.SessionKey : master.data(), kKeySize);
    SecretKey sessionKey;
    crypto::CipherHandle bodyCipher;
    if (Result r = Verify(*request, master.data(), tagKey.data(), sessionKey, bodyCipher); r != Sorvex_Ok) return r;

    if (source == MasterKeyOrigin::Derived) RememberServerMasterKey(ctx, keyId, peer, master.data());
    if (!reuse) std::memmove(output.PeerPublicKey, peer, kPublicKeySize);
    if (source != MasterKeyOrigin::Reuse) {
        std::memmove(output.MasterKey, master.data(), kKeySize);
        session->KeyPairSet = 1;
    }
    if (Result r = CommitSessionKeyAndBody(*session, *request, sessionKey, bodyCipher, output); r != Sorvex_Ok)
        return r;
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

} // namespace sorvex_impl
