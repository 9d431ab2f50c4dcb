// SPDX-License-Identifier: Apache-2.0
// Sorvex_SrvDecECDHReqPackage: the export has no package length, its caller
// vouches for 166 + E + L bytes. The target hands it a copy of exactly that
// size (the input cut or padded with zeros), so that the sanitizers see any
// read past what the header announces.
//
// Input: a flags byte, then the package.
//   bit 0  the Session has completed the fixture handshake (else new)
//   bit 1  the Session verifies requests with the session key
//   bit 2  no sessionKey buffer
//   bit 3  the peerPublicKey buffer holds the fixture client's key (reuse)
//   bit 4  the cache is turned off
//   bits 5-6  what the sessionKey buffer holds: zeros, the fixture session
//             key, the fixture master key, a pattern
#include "fixtures/known_answers.h"
#include "fuzz_support.h"

#include <array>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

struct SessionFields {
    Key Master, SessionKey;
    PublicKey Peer;
    std::uint8_t Type, Ext;
    std::uint16_t Body;
};

SessionFields Snapshot(const Session& s) noexcept {
    SessionFields f{};
    std::memcpy(f.Master.data(), s.MasterKey.data(), kKeySize);
    std::memcpy(f.SessionKey.data(), s.SessionEncKey.data(), kKeySize);
    f.Peer = s.PeerPublicKey;
    f.Type = s.LastPackageType;
    f.Ext = s.LastExtLength;
    f.Body = s.LastBodyLength;
    return f;
}

bool Same(const SessionFields& a, const SessionFields& b) noexcept {
    return a.Master == b.Master && a.SessionKey == b.SessionKey && a.Peer == b.Peer && a.Type == b.Type &&
           a.Ext == b.Ext && a.Body == b.Body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const std::uint8_t flags = in.U8();
    ResetLibrary(1, 1);
    SessionPtr session = (flags & 0x01) != 0 ? ServerAfterHandshake() : NewSession();
    const bool verify = (flags & 0x02) != 0;
    if (verify) FUZZ_CHECK(Sorvex_EnableVerifyUseSessionKey(session.get()) == Sorvex_Ok);
    if ((flags & 0x10) != 0) TurnCacheOff();

    // The package as the header announces it.
    const Bytes rest = in.Rest();
    ByteVector announced(rest.begin(), rest.end());
    if (announced.size() < 3) announced.resize(3);
    const std::size_t ext = announced[2];
    if (announced.size() < ext + 5) announced.resize(ext + 5);
    const std::size_t bodyLength = AnnouncedBodyLength(announced.data(), announced.size());
    const std::size_t length = SORVEX_REQUEST_OVERHEAD + ext + bodyLength;
    announced.resize(length);
    std::unique_ptr<std::uint8_t[]> package(new std::uint8_t[length]);
    std::memcpy(package.get(), announced.data(), length);

    std::array<std::uint8_t, SORVEX_KEY_SIZE> masterKey;
    masterKey.fill(0x3C);
    std::array<std::uint8_t, SORVEX_KEY_SIZE> sessionKey{};
    switch ((flags >> 5) & 0x03) {
    case 0: break;
    case 1: sessionKey = fixtures::kSessionKey; break;
    case 2: sessionKey = fixtures::kMasterKey; break;
    default: sessionKey.fill(0x71); break;
    }
    std::uint8_t* sessionKeyBuffer = (flags & 0x04) != 0 ? nullptr : sessionKey.data();
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peer;
    if ((flags & 0x08) != 0) peer = fixtures::kClientPublicKeyDer;
    else peer.fill(0x4B);
    const auto masterBefore = masterKey;
    const auto peerBefore = peer;

    OutputBuffer out(bodyLength);
    std::uint32_t outLength = 0xDEADBEEF;
    const SessionFields before = Snapshot(Internal(session.get()));
    const std::uint32_t r =
        Sorvex_SrvDecECDHReqPackage(session.get(), package.get(), static_cast<std::uint32_t>(bodyLength),
                                    out.Bytes.get(), &outLength, masterKey.data(), sessionKeyBuffer, peer.data());

    // The keys land in the caller's buffers, never in the Session.
    FUZZ_CHECK(Same(before, Snapshot(Internal(session.get()))));
    if (verify && sessionKeyBuffer == nullptr) {
        FUZZ_CHECK(r == Sorvex_ErrInvalidParam);
        FUZZ_CHECK(masterKey == masterBefore && peer == peerBefore);
    } else if (bodyLength > SORVEX_REQUEST_PAYLOAD_MAX) {
        FUZZ_CHECK(r == Sorvex_ErrDataTooLong);
    } else {
        FUZZ_CHECK(r == Sorvex_Ok || r == Sorvex_ErrTagMismatch || r == Sorvex_ErrBadFormatMarker ||
                   r == Sorvex_ErrKeyParse || r == Sorvex_ErrEcdh || r == Sorvex_ErrNoServerKey);
    }
    // A refused request writes none of the caller's buffers.
    if (r != Sorvex_Ok) FUZZ_CHECK(masterKey == masterBefore && peer == peerBefore);
    if (r == Sorvex_Ok) {
        FUZZ_CHECK(outLength == bodyLength);
        const Session& s = Internal(session.get());
        FUZZ_CHECK(s.KeyPairSet == 1 && s.KeyId == package[6 + ext]);
    } else {
        FUZZ_CHECK(outLength == 0xDEADBEEF && out.Untouched());
    }
    return 0;
}
