// SPDX-License-Identifier: Apache-2.0
// Verify, then commit: a request that fails any check changes nothing. A
// request with a bad tag carrying another key pair's public key, injected
// into an established connection, is refused with 9 and the connection
// goes on as before: the Session's keys, peer and replay window, the master
// key cache and the caller's buffers are as they were.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

// The genuine request with its sender's public key replaced (the tag no
// longer fits).
ByteVector WithSender(ByteVector request, const PublicKeyBytes& sender) {
    std::copy(sender.begin(), sender.end(), request.begin() + 43);
    return request;
}

PublicKeyBytes PeerOf(Sorvex_Session session) {
    PublicKeyBytes peer{};
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_GetPeerPublickey(session, peer.data(), &length), Sorvex_Ok);
    return peer;
}

struct Side {
    const char* name;
    std::uint32_t role;
    bool client;
};

void PrintTo(const Side& side, std::ostream* os) { *os << side.name; }

class ForgedRequest : public ::testing::TestWithParam<Side> {};

TEST_P(ForgedRequest, IntoAnEstablishedSessionChangesNothing) {
    ASSERT_EQ(Sorvex_InitLib(8), Sorvex_Ok);
    EstablishedPair pair = Establish();
    const KeyPair stranger = GenerateKeyPair();
    Sorvex_Session c = pair.ClientSession.get();
    Sorvex_Session s = pair.ServerSession.get();
    Sorvex_Session target = GetParam().client ? c : s;
    Sorvex_Session other = GetParam().client ? s : c;

    // A data package accepted before the forgery, to see the window kept.
    const ByteVector data = Pattern(64, 3);
    ByteVector sent(data.size() + SORVEX_DATA_OVERHEAD);
    std::uint32_t sentLength = 0;
    ASSERT_EQ(Sorvex_EncECDHDataPackage(other, data.data(), 64, sent.data(), &sentLength), Sorvex_Ok);
    ASSERT_EQ(Receive(target, sent).Code, Sorvex_Ok);
    const PublicKeyBytes peerBefore = PeerOf(target);

    Sorvex_SetUserType(GetParam().role);
    const Received r = Receive(target, WithSender(pair.Request, stranger.Public));
    EXPECT_EQ(r.Code, Sorvex_ErrTagMismatch);
    EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(PeerOf(target), peerBefore);
    KeyBytes cached{};
    EXPECT_EQ(Sorvex_GetMTKey(stranger.Public.data(), cached.data()), Sorvex_ErrMTKeyNotFound);

    // The connection goes on: the replay window still holds the package
    // seen before, and new packages open both ways with the right bytes.
    EXPECT_EQ(Receive(target, sent).Code, Sorvex_ErrReplayedPackage);
    EXPECT_EQ(SealAndOpen(c, s, Pattern(100, 5)), Pattern(100, 5));
    EXPECT_EQ(SealAndOpen(s, c, Pattern(1200, 6)), Pattern(1200, 6));
}

INSTANTIATE_TEST_SUITE_P(Sides, ForgedRequest,
                         ::testing::Values(Side{"Client", 0, true}, Side{"Server", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForgedRequest, ServerExportWritesNoBufferOfARefusedRequest) {
    ASSERT_EQ(Sorvex_InitLib(8), Sorvex_Ok);
    EstablishedPair pair = Establish();
    const KeyPair stranger = GenerateKeyPair();
    Sorvex_SetUserType(1);
    auto session = NewSession();
    const ByteVector forged = WithSender(pair.Request, stranger.Public);
    HeapBytes in(forged.data(), forged.size());
    std::uint8_t out[1] = {kSentinel};
    std::uint32_t outLength = kUntouchedLength;
    KeyBytes master = FilledKey(0x5A), key = FilledKey(0x5A);
    PublicKeyBytes peer{};
    peer.fill(0x5A);
    EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(session.get(), in.data(), 0, out, &outLength, master.data(), key.data(),
                                          peer.data()),
              Sorvex_ErrTagMismatch);
    EXPECT_EQ(out[0], kSentinel);
    EXPECT_EQ(outLength, kUntouchedLength);
    EXPECT_EQ(master, FilledKey(0x5A));
    EXPECT_EQ(key, FilledKey(0x5A));
    EXPECT_EQ(peer[0], 0x5A);
    KeyBytes cached{};
    EXPECT_EQ(Sorvex_GetMTKey(stranger.Public.data(), cached.data()), Sorvex_ErrMTKeyNotFound);
    // The genuine request through the same export fills them all.
    HeapBytes genuine(pair.Request.data(), pair.Request.size());
    EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(session.get(), genuine.data(), 0, out, &outLength, master.data(),
                                          key.data(), peer.data()),
              Sorvex_Ok);
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(peer, pair.Client.Public);
}

} // namespace
} // namespace sorvex_impl::test
