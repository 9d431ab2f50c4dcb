// SPDX-License-Identifier: Apache-2.0
// The replay window of received data packages: a number above the highest
// accepted moves the window, one inside it is accepted once, one already
// seen or older than the window is refused with 29, writing nothing and
// leaving the window as it was. It starts afresh when the session key
// changes to another value, and only then.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// The data packages of one sender, by sequence number; each carries its own
// sequence number as payload.
class Stream {
public:
    explicit Stream(const std::uint8_t* sessionKey = fx::kSessionKey.data()) : sender_(FixtureDataSession()) {
        EXPECT_EQ(Sorvex_SetSessionEncKey(sender_.get(), sessionKey), Sorvex_Ok);
    }

    static ByteVector Payload(std::uint32_t sequence) {
        return {static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
                static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
    }

    // Seals every package up to this sequence number (a fresh Session's
    // first package carries 2).
    const ByteVector& Package(std::uint32_t sequence) {
        while (packages_.size() + 2 <= sequence)
            packages_.push_back(Seal(sender_.get(), Payload(static_cast<std::uint32_t>(packages_.size() + 2))));
        return packages_.at(sequence - 2);
    }

private:
    SessionPtr sender_;
    std::vector<ByteVector> packages_;
};

struct Step {
    std::uint32_t sequence;
    std::uint32_t want;
};

void Deliver(Sorvex_Session receiver, Stream& stream, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const Received r = Receive(receiver, stream.Package(s.sequence));
        ASSERT_EQ(r.Code, s.want) << "step " << i << ", sequence " << s.sequence;
        if (s.want == Sorvex_Ok)
            ASSERT_EQ(r.Body(), Stream::Payload(s.sequence)) << "step " << i;
        else
            ASSERT_TRUE(r.Untouched()) << "step " << i;
    }
}

constexpr std::uint32_t kOk = Sorvex_Ok;
constexpr std::uint32_t kReplayed = Sorvex_ErrReplayedPackage;
// Farther than the largest window a Session has.
constexpr std::uint32_t kFarAhead = 70000;

// The parameter is the argument of Sorvex_SetPacketWindowSize (0: not
// called, the default window of 2 bits).
class ReplayWindow : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        if (GetParam() != 0) Sorvex_SetPacketWindowSize(GetParam());
        receiver_ = FixtureDataSession();
    }

    // The window in bits: 2n, at least 2, at most 65536 per Session.
    std::uint32_t W() const { return GetParam() <= 1 ? 2 : std::min<std::uint32_t>(2 * GetParam(), 65536); }
    // A first sequence number with a whole window below it.
    std::uint32_t H() const { return W() + 10; }

    Sorvex_Session receiver() const { return receiver_.get(); }

    Stream stream_;
    SessionPtr receiver_;
};

TEST_P(ReplayWindow, InOrderStreamLongerThanTheWindow) {
    std::vector<Step> steps;
    const std::uint32_t last = 2 + W() + 100;
    for (std::uint32_t s = 2; s <= last; ++s) steps.push_back({s, kOk});
    steps.push_back({last, kReplayed});
    steps.push_back({last - W() + 1, kReplayed});
    steps.push_back({last - W(), kReplayed});
    steps.push_back({2, kReplayed});
    Deliver(receiver(), stream_, steps);
}

TEST_P(ReplayWindow, ReorderedWithinTheWindowThenDuplicates) {
    const std::uint32_t h = H();
    std::vector<Step> steps = {{h, kOk}};
    // Every number below the highest that the window still holds, newest
    // last, each once.
    for (std::uint32_t d = W() - 1; d >= 1; --d) steps.push_back({h - d, kOk});
    steps.push_back({h - W(), kReplayed});      // just older than the window
    steps.push_back({h - W() + 1, kReplayed});  // the oldest inside, again
    steps.push_back({h, kReplayed});            // the highest, again
    steps.push_back({h + 1, kOk});
    Deliver(receiver(), stream_, steps);
}

TEST_P(ReplayWindow, MovingWindowLeavesOldNumbersBehind) {
    const std::uint32_t h = H();
    Deliver(receiver(), stream_,
            {
                {h, kOk},
                {h + W(), kOk},
                {h, kReplayed},      // now exactly a window below the highest
                {h + 1, kOk},        // never seen and still inside
                {h + 1, kReplayed},
                {h + W() + 1, kOk},
                {h + 1, kReplayed},  // left behind by that move
            });
}

TEST_P(ReplayWindow, JumpFarAhead) {
    const std::uint32_t h = H();
    Deliver(receiver(), stream_,
            {
                {h, kOk},
                {h + kFarAhead, kOk},
                {h + 1, kReplayed},
                {h + kFarAhead - W(), kReplayed},
                {h + kFarAhead - W() + 1, kOk},
                {h + kFarAhead - 1, W() > 2 ? kOk : kReplayed},
                {h + kFarAhead, kReplayed},
                {h + kFarAhead + 1, kOk},
            });
}

TEST_P(ReplayWindow, RefusedPackagesLeaveTheWindowAsItWas) {
    const std::uint32_t h = H();
    Deliver(receiver(), stream_, {{h, kOk}});
    // An authentic package far ahead but with a broken tag must not move
    // the window: the oldest number inside it is still accepted afterwards.
    const Received bad = Receive(receiver(), BadTag(stream_.Package(h + W() + 5)));
    ASSERT_EQ(bad.Code, Sorvex_ErrTagMismatch);
    ASSERT_TRUE(bad.Untouched());
    // A replay refused does not count as accepted either.
    Deliver(receiver(), stream_, {{h, kReplayed}, {h - W() + 1, kOk}, {h + W() + 5, kOk}});
}

TEST_P(ReplayWindow, RestartsOnlyWhenTheSessionKeyChanges) {
    Deliver(receiver(), stream_, {{2, kOk}, {3, kOk}});

    // The same key written again: the window stays.
    ASSERT_EQ(Sorvex_SetSessionEncKey(receiver(), fx::kSessionKey.data()), Sorvex_Ok);
    Deliver(receiver(), stream_, {{2, kReplayed}, {3, kReplayed}});

    // Another key: the numbers seen under the old one are free again.
    const KeyBytes other = {0x01, 0x02, 0x03};
    ASSERT_EQ(Sorvex_SetSessionEncKey(receiver(), other.data()), Sorvex_Ok);
    Stream second(other.data());
    Deliver(receiver(), second, {{3, kOk}, {2, kOk}, {3, kReplayed}});
}

std::string WindowName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return info.param == 0 ? std::string("Default") : "SetTo" + std::to_string(info.param);
}

// 2 bits (the default), 1024 bits, and the most a Session keeps (65536 bits,
// also for a larger setting).
INSTANTIATE_TEST_SUITE_P(Sizes, ReplayWindow, ::testing::Values(0u, 512u, 40000u), WindowName);

// A received request restarts the window of the Session when it brings
// another session key, and leaves it when it brings the same one.
// The client builds a request that carries sessionKey, and the server
// Session receives it (the role is switched for the client's step).
void ReceiveRequestCarrying(Sorvex_Session server, const KeyBytes& sessionKey) {
    Sorvex_SetUserType(0);
    InstallOwnKeyPair(FixtureClientKeyPair());
    auto client = NewSession();
    HeapBytes request(SORVEX_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHReqPackage(client.get(), fx::kRequestKeyId, fx::kMasterKey.data(), sessionKey.data(),
                                       nullptr, 0, request.data(), &length),
              Sorvex_Ok);
    Sorvex_SetUserType(1);
    ASSERT_EQ(Receive(server, request.ToVector()).Code, Sorvex_Ok);
}

TEST(ReplayWindowAndRequests, ServerSideReceivedRequest) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto server = NewSession();
    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    Stream fromClient;
    Deliver(server.get(), fromClient, {{2, kOk}, {3, kOk}});

    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    Deliver(server.get(), fromClient, {{3, kReplayed}});

    // A new request from the same client with another session key.
    const KeyBytes other = {0x0A, 0x0B};
    ASSERT_NO_FATAL_FAILURE(ReceiveRequestCarrying(server.get(), other));
    Stream underNewKey(other.data());
    Deliver(server.get(), underNewKey, {{3, kOk}, {3, kReplayed}});
}

TEST(ReplayWindowAndRequests, ClientSideBuiltRequest) {
    auto client = FixtureDataSession();
    Stream fromServer;
    Deliver(client.get(), fromServer, {{2, kOk}});
    HeapBytes request(SORVEX_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    auto build = [&](const std::uint8_t* sessionKey) {
        return Sorvex_EncECDHReqPackage(client.get(), fx::kRequestKeyId, fx::kMasterKey.data(), sessionKey,
                                        nullptr, 0, request.data(), &length);
    };
    // Building with the key the Session already holds keeps the window.
    ASSERT_EQ(build(fx::kSessionKey.data()), Sorvex_Ok);
    Deliver(client.get(), fromServer, {{2, kReplayed}});
    const KeyBytes other = {0x0C};
    ASSERT_EQ(build(other.data()), Sorvex_Ok);
    Stream underNewKey(other.data());
    Deliver(client.get(), underNewKey, {{2, kOk}});
}

// Requests carry no sequence number of their own (always 1) and are not
// subject to the window. A request recorded earlier therefore puts its
// session key back when it is replayed, and as that key differs from the
// current one the window restarts: the data packages sent under the old key
// are accepted once more.
TEST(ReplayWindowAndRequests, AReplayedRequestReopensTheWindowOfItsKey) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto server = NewSession();
    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    Stream old;
    Deliver(server.get(), old, {{2, kOk}, {3, kOk}, {3, kReplayed}});

    // The client moves on to another session key.
    const KeyBytes other = {0x0D};
    ASSERT_NO_FATAL_FAILURE(ReceiveRequestCarrying(server.get(), other));

    // Someone replays the first request, then the old data packages.
    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    Deliver(server.get(), old, {{2, kOk}, {3, kOk}});
}

// Both directions use the same keys and each side counts its own sequence
// numbers from 2, so the window cannot tell a package of the peer from one
// of its own: a package reflected back to its sender is accepted unless
// the peer's package with that number came first.
TEST(ReplayWindowAndRequests, AReflectedPackageIsAcceptedByItsSender) {
    auto session = FixtureDataSession();
    const ByteVector data = {0x52, 0x45, 0x46};
    const ByteVector own = Seal(session.get(), data);
    const Received r = Receive(session.get(), own);
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), data);
    EXPECT_EQ(Receive(session.get(), own).Code, Sorvex_ErrReplayedPackage);
}

} // namespace
} // namespace sorvex_impl::test
