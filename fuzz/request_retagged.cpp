// SPDX-License-Identifier: Apache-2.0
// Requests past the tag check: the header is that of a valid handshake
// request, the bytes after it (encrypted session key, sender public key,
// body) come from the input, and the tag is computed with the key the
// receiver checks with. When the sender key is the expected peer's, the
// reception must succeed, recover the session key that AES-256 gives for
// the carried bytes and decrypt the body with it; in the server role the
// Session must then be able to answer with an update that a client opens.
//
// Input: a flags byte (DecodeRequestFlags), then the bytes after the
// header; bytes of the fixed part that the input lacks are those of the
// fixture request.
#include "fixtures/known_answers.h"
#include "fuzz_support.h"
#include "package/frame.h"
#include "package/package.h"

#include "crypto/crypto.h"

#include <array>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

constexpr std::size_t kAfterHeader = 32 + SORVEX_PUBLIC_KEY_SIZE; // fixed part after the 11-byte header

Key ExpectedSessionKey(const std::uint8_t* encrypted) noexcept {
    Key key{};
    FUZZ_CHECK(crypto::AesDecryptBlocks(fixtures::kMasterKey.data(), encrypted, key.data()) == Sorvex_Ok);
    return key;
}

// The server Session answers with an update; a new client Session opens it.
void AnswerWithUpdate(Sorvex_Session server, const Key& sessionKey) noexcept {
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peer{};
    std::uint32_t peerLength = 0;
    FUZZ_CHECK(Sorvex_GetPeerPublickey(server, peer.data(), &peerLength) == Sorvex_Ok);
    std::uint8_t update[SORVEX_REQUEST_OVERHEAD];
    std::uint32_t updateLength = 0;
    FUZZ_CHECK(Sorvex_UpdateECDHReqPackage(server, kKeyIdRequest, peer.data(), update, &updateLength) == Sorvex_Ok);
    FUZZ_CHECK(updateLength == sizeof update);

    Sorvex_SetUserType(0);
    SessionPtr client = NewSession();
    std::uint8_t out[1];
    std::uint32_t outLength = 99;
    FUZZ_CHECK(Sorvex_DecECDHPackage(client.get(), update, updateLength, out, &outLength) == Sorvex_Ok);
    FUZZ_CHECK(outLength == 0);
    const Session& c = Internal(client.get());
    FUZZ_CHECK(EqualConstTime(c.SessionEncKey.data(), sessionKey.data(), kKeySize));
    FUZZ_CHECK(EqualConstTime(c.MasterKey.data(), fixtures::kMasterKey.data(), kKeySize));
    Sorvex_SetUserType(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const RequestFlags f = DecodeRequestFlags(in.U8());
    const bool server = f.ServerRole;
    const bool verify = server && f.VerifySessionKey;
    const bool toBuffers = server && f.ToBuffers;
    const bool unknownKeyId = server && f.UnknownKeyId;

    ResetLibrary(server ? 1 : 0, 1);
    SessionPtr session = server ? ServerAfterHandshake() : ClientAfterHandshake();
    if (verify) FUZZ_CHECK(Sorvex_EnableVerifyUseSessionKey(session.get()) == Sorvex_Ok);
    if (f.CacheOff) TurnCacheOff();

    // The fixed part after the header, then the body.
    const Bytes fixture = server ? Bytes(fixtures::kRequest300) : Bytes(fixtures::kRequestUpdate);
    ByteVector afterHeader(fixture.begin() + kHeaderSize, fixture.begin() + kHeaderSize + kAfterHeader);
    const Bytes given = in.Take(kAfterHeader);
    std::memcpy(afterHeader.data(), given.data(), given.size());
    const Bytes body = in.Take(SORVEX_REQUEST_PAYLOAD_MAX);

    const std::uint8_t keyId = !server ? kKeyIdUpdate : unknownKeyId ? kKeyIdMissing : kKeyIdRequest;
    ByteVector package{kStartMarker, kTypeRequest, f.ExtLength};
    for (std::uint8_t i = 0; i < f.ExtLength; ++i) package.push_back(static_cast<std::uint8_t>(0xD0 + i));
    package.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    package.push_back(static_cast<std::uint8_t>(body.size()));
    for (std::uint8_t b : {std::uint8_t{1}, keyId, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1}})
        package.push_back(b);
    package.insert(package.end(), afterHeader.begin(), afterHeader.end());
    const std::size_t fixedLength = package.size();
    package.insert(package.end(), body.begin(), body.end());
    std::uint8_t tag[kTagSize];
    const std::uint8_t* tagKey = verify ? fixtures::kSessionKey.data() : fixtures::kMasterKey.data();
    FUZZ_CHECK(ComputePackageTag(tagKey, Bytes(package.data(), fixedLength), body, tag) == Sorvex_Ok);
    package.insert(package.end(), tag, tag + kTagSize);

    OutputBuffer out(body.size());
    std::uint32_t outLength = 0xDEADBEEF;
    std::array<std::uint8_t, SORVEX_KEY_SIZE> masterBuffer;
    masterBuffer.fill(0x3C);
    Key sessionKeyBuffer = fixtures::kSessionKey;
    PublicKey peerBuffer = fixtures::kClientPublicKeyDer;
    // A refused request changes nothing in the Session.
    const Session& before = Internal(session.get());
    const Key sessionKeyBefore = before.SessionEncKey.Bytes;
    const Key masterKeyBefore = before.MasterKey.Bytes;
    const PublicKey peerBefore = before.PeerPublicKey;
    std::uint32_t r;
    if (toBuffers) {
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[package.size()]);
        std::memcpy(exact.get(), package.data(), package.size());
        r = Sorvex_SrvDecECDHReqPackage(session.get(), exact.get(), static_cast<std::uint32_t>(body.size()),
                                        out.Bytes.get(), &outLength, masterBuffer.data(), sessionKeyBuffer.data(),
                                        peerBuffer.data());
    } else {
        r = Sorvex_DecECDHPackage(session.get(), package.data(), static_cast<std::uint32_t>(package.size()),
                                  out.Bytes.get(), &outLength);
    }

    const std::uint8_t* sender = afterHeader.data() + 32;
    const auto& expectedPeer = server ? fixtures::kClientPublicKeyDer : fixtures::kServerPublicKeyDer;
    const bool knownPeer = std::memcmp(sender, expectedPeer.data(), expectedPeer.size()) == 0;
    if (unknownKeyId) {
        // Neither the cache nor the Session holds a key for this id.
        FUZZ_CHECK(r == Sorvex_ErrNoServerKey);
    } else if (knownPeer) {
        FUZZ_CHECK(r == Sorvex_Ok);
    } else {
        // A tag that fails on a package showing the other role's shape says
        // so: a body on what a client receives, the server's own key on what
        // a server receives.
        const bool otherRole = server ? std::memcmp(sender, fixtures::kServerPublicKeyDer.data(),
                                                    fixtures::kServerPublicKeyDer.size()) == 0
                                      : !body.empty();
        FUZZ_CHECK(r == Sorvex_Ok || r == Sorvex_ErrTagMismatch || r == Sorvex_ErrKeyParse || r == Sorvex_ErrEcdh ||
                   (r == Sorvex_ErrWrongRole && otherRole));
    }
    if (r != Sorvex_Ok) {
        FUZZ_CHECK(outLength == 0xDEADBEEF && out.Untouched());
        const Session& after = Internal(session.get());
        FUZZ_CHECK(after.SessionEncKey.Bytes == sessionKeyBefore && after.MasterKey.Bytes == masterKeyBefore &&
                   after.PeerPublicKey == peerBefore);
        return 0;
    }
    FUZZ_CHECK(outLength == body.size());
    // Another sender key that parses gives another master key; with the
    // session key as tag key such a request still verifies.
    if (!knownPeer) return 0;

    const Key sessionKey = ExpectedSessionKey(afterHeader.data());
    ByteVector plain(body.size());
    FUZZ_CHECK(CryptPackageBody(sessionKey.data(), kRequestSequence, body, plain.data()) == Sorvex_Ok);
    FUZZ_CHECK(body.empty() || std::memcmp(out.Bytes.get(), plain.data(), plain.size()) == 0);
    const Session& s = Internal(session.get());
    if (toBuffers) {
        FUZZ_CHECK(sessionKeyBuffer == sessionKey);
        // Reuse (cache off, same peer and key id) leaves masterKey unwritten.
        FUZZ_CHECK(masterBuffer == fixtures::kMasterKey || f.CacheOff);
    } else {
        FUZZ_CHECK(EqualConstTime(s.SessionEncKey.data(), sessionKey.data(), kKeySize));
        FUZZ_CHECK(EqualConstTime(s.MasterKey.data(), fixtures::kMasterKey.data(), kKeySize));
        if (server) AnswerWithUpdate(session.get(), sessionKey);
    }
    return 0;
}
