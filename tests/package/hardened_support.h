// SPDX-License-Identifier: Apache-2.0
// A client and a server Session in one process (the role switched before
// each side's step) driven through the profile entry points, as the
// exports call them, with the fixture key pairs: key id 5, master key
// kMasterKey.
#pragma once

#include "crypto/random.h"
#include "package/package.h"
#include "package/internal_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {

inline constexpr std::uint8_t kHardenedKeyId = 5;

// Both roles' keys in the one LibraryContext: the client's own pair and
// the server's pair under key id 5.
inline void StartBothRoles() {
    StartFixtureServer(8, {kHardenedKeyId});
    ASSERT_EQ(SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), kPublicKeySize,
                            fixtures::kClientPrivateKeyDer.data(),
                            static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size())),
              Sorvex_Ok);
}

inline void AsClient() { SetUserType(Context(), kRoleClient); }
inline void AsServer() { SetUserType(Context(), kRoleServer); }

inline SessionHandle SessionWithProfile(std::uint32_t profile) {
    SessionHandle s = MakeSession();
    EXPECT_EQ(SetSessionProfile(s.get(), profile), Sorvex_Ok);
    return s;
}

inline Received ReceiveWithProfile(Session& session, const ByteVector& package) {
    return ReceiveWith(
        [&session](const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t* outLength) {
            return DecodePackage(Context(), &session, in, n, out, outLength);
        },
        package.data(), package.size());
}

inline Received ServerReceives(Session& server, const ByteVector& package) {
    AsServer();
    return ReceiveWithProfile(server, package);
}

inline Received ClientReceives(Session& client, const ByteVector& package) {
    AsClient();
    return ReceiveWithProfile(client, package);
}

// The client's request with a fresh session key; empty when the build fails.
inline ByteVector BuildRequest(Session& client, const ByteVector& payload) {
    AsClient();
    Key sessionKey{};
    EXPECT_EQ(DrawRandom(MutableBytes(sessionKey)), Sorvex_Ok);
    ByteVector out(payload.size() + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    const Result r = EncodeRequestPackage(Context(), &client, kHardenedKeyId, fixtures::kMasterKey.data(),
                                              sessionKey.data(), payload.data(),
                                              static_cast<std::uint16_t>(payload.size()), out.data(), &length);
    EXPECT_EQ(r, Sorvex_Ok);
    out.resize(r == Sorvex_Ok ? length : 0);
    return out;
}

// The server's update for the fixture client key.
inline Received BuildAnswer(Session& server) {
    AsServer();
    HeapBytes out(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    Received r;
    r.Code = UpdateRequestPackage(Context(), &server, kHardenedKeyId, fixtures::kClientPublicKeyDer.data(),
                                      out.data(), &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    if (r.Code == Sorvex_Ok && r.OutLength != kUntouchedLength) r.Out.resize(r.OutLength);
    return r;
}

inline ByteVector SealWithProfile(Session& session, const ByteVector& data) {
    ByteVector out(data.size() + SORVEX_HARDENED_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    const Result r = EncodeDataPackage(&session, data.data(), static_cast<std::uint32_t>(data.size()),
                                           out.data(), &length);
    EXPECT_EQ(r, Sorvex_Ok);
    out.resize(r == Sorvex_Ok ? length : 0);
    return out;
}

inline bool Hardened(const Session& session) {
    std::uint32_t active = 2;
    EXPECT_EQ(GetSessionProfile(&session, &active), Sorvex_Ok);
    return active != 0;
}

// A client and a server Session that ran the handshake.
struct Pair {
    SessionHandle Client;
    SessionHandle Server;
    ByteVector Request;
    ByteVector Update;
};

inline Pair Establish(std::uint32_t clientProfile = kProfileRequire, std::uint32_t serverProfile = kProfileRequire) {
    Pair p{SessionWithProfile(clientProfile), SessionWithProfile(serverProfile), {}, {}};
    p.Request = BuildRequest(*p.Client, Pattern(20));
    EXPECT_EQ(ServerReceives(*p.Server, p.Request).Code, Sorvex_Ok);
    const Received answer = BuildAnswer(*p.Server);
    EXPECT_EQ(answer.Code, Sorvex_Ok);
    p.Update = answer.Out;
    EXPECT_EQ(ClientReceives(*p.Client, p.Update).Code, Sorvex_Ok);
    return p;
}

} // namespace sorvex_impl::test
