// SPDX-License-Identifier: Apache-2.0
// Request reception on either side and the update that answers it: where
// the server's master key comes from (cache, the Session's key pair, a
// derivation), what each way in writes, and when the update acts.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// A key pair that the table accepts but that parses as nothing.
void InstallGarbageServerKey(std::uint32_t keyId) {
    const ByteVector garbage(SORVEX_KEY_DER_MAX, 0x42);
    Sorvex_SrvSetPBKeyAndPRKey(keyId, garbage.data(), SORVEX_PUBLIC_KEY_SIZE, garbage.data(), 121);
}

PublicKeyBytes PeerOf(Sorvex_Session session) {
    PublicKeyBytes peer{};
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_GetPeerPublickey(session, peer.data(), &length), Sorvex_Ok);
    return peer;
}

// Whether the next data package of the Session is tagged with masterKey and
// encrypted with sessionKey: it must open on a Session holding just those.
bool SealsWith(Sorvex_Session session, const std::uint8_t* masterKey, const std::uint8_t* sessionKey) {
    auto probe = NewSession();
    EXPECT_EQ(Sorvex_SetSessionEncKey(probe.get(), sessionKey), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetKeyPairForSession(probe.get(), 0, fx::kClientPublicKeyDer.data(), masterKey), Sorvex_Ok);
    const ByteVector data = {9, 8, 7};
    const Received r = Receive(probe.get(), Seal(session, data));
    return r.Code == Sorvex_Ok && r.Body() == data;
}

const KeyBytes kZeroKey{};
const KeyBytes kWrongKey = {0x77, 0x77};

struct ServerCase {
    const char* what;
    std::function<void(Sorvex_Session)> setup;
    std::uint32_t want;
};

void RunServerCases(std::initializer_list<ServerCase> cases) {
    for (const ServerCase& c : cases) {
        auto session = NewSession();
        c.setup(session.get());
        const Received r = Receive(session.get(), Vec(fx::kRequest300));
        EXPECT_EQ(r.Code, c.want) << c.what;
        if (c.want == Sorvex_Ok) EXPECT_EQ(r.Body(), Vec(fx::kRequestPayload300)) << c.what;
    }
}

TEST(ServerReception, ReusesTheSessionsMasterKeyWithoutDerivingWhenTheCacheIsOff) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    ASSERT_EQ(Receive(session.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    // With the table entry now unusable, any derivation under key id 5
    // fails with 22: a request that still decodes was not derived for.
    InstallGarbageServerKey(fx::kRequestKeyId);
    EXPECT_EQ(Receive(session.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok) << "same peer, same Session";

    const PublicKeyBytes otherPeer = fx::kServerPublicKeyDer;
    RunServerCases({
        {"new Session: derives", [](Sorvex_Session) {}, Sorvex_ErrKeyParse},
        {"key pair set for this peer and key id: reused",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_SetKeyPairForSession(s, fx::kRequestKeyId, fx::kClientPublicKeyDer.data(),
                                                   fx::kMasterKey.data()),
                       Sorvex_Ok);
         },
         Sorvex_Ok},
        {"key pair for another key id: derives",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_SetKeyPairForSession(s, 6, fx::kClientPublicKeyDer.data(), fx::kMasterKey.data()),
                       Sorvex_Ok);
         },
         Sorvex_ErrKeyParse},
        {"key pair for another peer: derives",
         [&](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_SetKeyPairForSession(s, fx::kRequestKeyId, otherPeer.data(), fx::kMasterKey.data()),
                       Sorvex_Ok);
         },
         Sorvex_ErrKeyParse},
        {"reused master key is the Session's, even a wrong one",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_SetKeyPairForSession(s, fx::kRequestKeyId, fx::kClientPublicKeyDer.data(),
                                                   kWrongKey.data()),
                       Sorvex_Ok);
         },
         Sorvex_ErrTagMismatch},
    });
}

TEST(ServerReception, TheCacheAnswersFirstWhenOn) {
    StartFixtureServer(4, {fx::kRequestKeyId});
    {
        auto first = NewSession();
        ASSERT_EQ(Receive(first.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    }
    InstallGarbageServerKey(fx::kRequestKeyId);
    RunServerCases({
        {"new Session: from the cache", [](Sorvex_Session) {}, Sorvex_Ok},
        {"cache before a reusable but wrong master key",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_SetKeyPairForSession(s, fx::kRequestKeyId, fx::kClientPublicKeyDer.data(),
                                                   kWrongKey.data()),
                       Sorvex_Ok);
         },
         Sorvex_Ok},
    });
    // The cache is keyed by key id as well: another id derives.
    InstallGarbageServerKey(6);
    ByteVector underSix = Vec(fx::kRequest300);
    underSix[6] = 6;
    auto session = NewSession();
    EXPECT_EQ(Receive(session.get(), underSix).Code, Sorvex_ErrKeyParse);
}

TEST(ServerReception, VerifyingWithTheSessionKeyChecksRequestsWithIt) {
    // A request's tag is keyed with the master key, so a server Session that
    // verifies with its session key takes it only when the two are equal.
    StartFixtureServer(0, {fx::kRequestKeyId});
    RunServerCases({
        {"session key equals the master key",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(s), Sorvex_Ok);
             ASSERT_EQ(Sorvex_SetSessionEncKey(s, fx::kMasterKey.data()), Sorvex_Ok);
         },
         Sorvex_Ok},
        {"another session key",
         [](Sorvex_Session s) {
             ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(s), Sorvex_Ok);
             ASSERT_EQ(Sorvex_SetSessionEncKey(s, fx::kSessionKey.data()), Sorvex_Ok);
         },
         Sorvex_ErrTagMismatch},
    });
}

TEST(ServerReception, IntoTheCallersBuffersLeavesTheSessionsKeysAlone) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    Sorvex_Session s = session.get();
    ASSERT_EQ(Sorvex_SetSessionEncKey(s, kWrongKey.data()), Sorvex_Ok);

    const ByteVector request = Vec(fx::kRequest300);
    HeapBytes out(300, kSentinel);
    std::uint32_t outLength = 0;
    KeyBytes master{}, key{};
    PublicKeyBytes peer{};
    ASSERT_EQ(Sorvex_SrvDecECDHReqPackage(s, request.data(), 300, out.data(), &outLength, master.data(), key.data(),
                                          peer.data()),
              Sorvex_Ok);
    EXPECT_EQ(out.ToVector(), Vec(fx::kRequestPayload300));
    EXPECT_EQ(outLength, 300u);
    EXPECT_EQ(master, fx::kMasterKey);
    EXPECT_EQ(key, fx::kSessionKey);
    EXPECT_EQ(peer, fx::kClientPublicKeyDer);

    // The Session got the key id and KeyPairSet, nothing else.
    EXPECT_EQ(PeerOf(s), PublicKeyBytes{});
    std::uint8_t keyId = 0;
    PublicKeyBytes pairPeer{};
    KeyBytes pairMaster = kWrongKey;
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(s, &keyId, pairPeer.data(), pairMaster.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, fx::kRequestKeyId);
    EXPECT_EQ(pairPeer, PublicKeyBytes{});
    EXPECT_EQ(pairMaster, kZeroKey);
    // Nor is the request recorded as the last package: no update follows.
    const Received update = BuildUpdate(s, fx::kRequestKeyId, peer.data());
    EXPECT_EQ(update.Code, Sorvex_Ok);
    EXPECT_TRUE(update.OutUntouched);
    EXPECT_EQ(update.OutLength, kUntouchedLength);

    // The same request again with the peer now in the caller's buffer: the
    // master key is reused, and that is the Session's (all zero here), not
    // the one the caller holds; the caller's master key is not written.
    KeyBytes callerMaster = kWrongKey;
    EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(s, request.data(), 300, out.data(), &outLength, callerMaster.data(),
                                          key.data(), peer.data()),
              Sorvex_ErrTagMismatch);
    EXPECT_EQ(callerMaster, kWrongKey);
    EXPECT_TRUE(SealsWith(s, kZeroKey.data(), kWrongKey.data())) << "Session keys unchanged";
}

// The buffers' reception reads a request whatever the type byte says, as
// it always has: a changed type byte is a changed header, refused by the
// tag. Once the Session holds a key pair of the same key id the peer in the
// caller's buffer is compared with the package's, which must therefore be
// read in the request's layout (a data package's layout has no peer).
TEST(ServerReception, IntoTheCallersBuffersReadsARequestWhateverItsType) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    Sorvex_Session s = session.get();
    ByteVector request = Vec(fx::kRequest300);
    HeapBytes out(300, kSentinel);
    std::uint32_t outLength = 0;
    KeyBytes master{}, key{};
    PublicKeyBytes peer{};
    ASSERT_EQ(Sorvex_SrvDecECDHReqPackage(s, request.data(), 300, out.data(), &outLength, master.data(), key.data(),
                                          peer.data()),
              Sorvex_Ok);
    for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{0xA0}}) {
        request[1] = type;
        EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(s, request.data(), 300, out.data(), &outLength, master.data(),
                                              key.data(), peer.data()),
                  Sorvex_ErrTagMismatch)
            << "type " << int{type};
    }
}

TEST(ClientReception, ARefusedRequestWritesNothing) {
    StartFixtureClient(0);
    auto session = NewSession();
    EXPECT_EQ(Receive(session.get(), BadTag(Vec(fx::kRequestUpdate))).Code, Sorvex_ErrTagMismatch);
    EXPECT_EQ(PeerOf(session.get()), PublicKeyBytes{});
    EXPECT_TRUE(HoldsNoKeys(session.get()));

    // A bad format marker is found before anything is written.
    ByteVector marker0 = Vec(fx::kRequestUpdate);
    marker0[5] = 0;
    auto other = NewSession();
    EXPECT_EQ(Receive(other.get(), marker0).Code, Sorvex_ErrBadFormatMarker);
    EXPECT_EQ(PeerOf(other.get()), PublicKeyBytes{});
}

TEST(ClientReception, TagIsAlwaysKeyedWithTheMasterKey) {
    // VerifyUseSessionKey concerns data packages and the server's check of
    // requests only.
    StartFixtureClient(0);
    auto session = NewSession();
    ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(session.get()), Sorvex_Ok);
    EXPECT_EQ(Receive(session.get(), Vec(fx::kRequestUpdate)).Code, Sorvex_Ok);
}

TEST(ServerReception, ARefusedRequestLeavesNoKeyPair) {
    // Nothing is written before the tag and the AES step have passed: the
    // Session still holds no key pair, so nothing is handed out.
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    EXPECT_EQ(Receive(session.get(), BadTag(Vec(fx::kRequest300))).Code, Sorvex_ErrTagMismatch);
    std::uint8_t keyId = 0x5A;
    PublicKeyBytes peer{};
    peer.fill(0x5A);
    KeyBytes master = FilledKey(0x5A);
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, 0x5A);
    EXPECT_EQ(master, FilledKey(0x5A));
    EXPECT_EQ(PeerOf(session.get()), PublicKeyBytes{});
}

TEST(ServerReception, IntoTheCallersBuffersWithTheSessionKeyAsTagKey) {
    // The caller's session key buffer is read as the tag key first and then
    // receives the key the request carries.
    StartFixtureServer(0, {fx::kRequestKeyId});
    const ByteVector request = Vec(fx::kRequest300);
    struct Row {
        const char* what;
        KeyBytes tagKey;
        std::uint32_t want;
    };
    const Row rows[] = {
        {"tag key equal to the master key", fx::kMasterKey, Sorvex_Ok},
        {"another tag key", fx::kSessionKey, Sorvex_ErrTagMismatch},
    };
    for (const Row& row : rows) {
        auto session = NewSession();
        ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(session.get()), Sorvex_Ok);
        std::vector<std::uint8_t> out(300);
        std::uint32_t outLength = 0;
        KeyBytes master{};
        KeyBytes key = row.tagKey;
        PublicKeyBytes peer{};
        EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(session.get(), request.data(), 300, out.data(), &outLength,
                                              master.data(), key.data(), peer.data()),
                  row.want)
            << row.what;
        EXPECT_EQ(key, row.want == Sorvex_Ok ? fx::kSessionKey : row.tagKey) << row.what;
    }
}

// What the last package handed to Sorvex_DecECDHPackage was decides whether
// the update acts.
TEST(Update, ActsOnlyAfterARequestWasDispatched) {
    StartFixtureServer(0, {fx::kRequestKeyId, fx::kUpdateKeyId});
    ByteVector typeThree = Vec(fx::kDataHello);
    typeThree[1] = 3;
    auto receive = [](ByteVector package, std::uint32_t want) {
        return [package, want](Sorvex_Session s) { ASSERT_EQ(Receive(s, package).Code, want); };
    };
    struct Row {
        const char* what;
        std::vector<std::function<void(Sorvex_Session)>> before;
        bool acts;
    };
    const Row rows[] = {
        {"nothing received", {}, false},
        {"a request", {receive(Vec(fx::kRequest300), Sorvex_Ok)}, true},
        {"a request whose tag failed", {receive(BadTag(Vec(fx::kRequest300)), Sorvex_ErrTagMismatch)}, true},
        {"a request, then a data package",
         {receive(Vec(fx::kRequest300), Sorvex_Ok), receive(Vec(fx::kDataHello), Sorvex_Ok)},
         false},
        {"a request, then a refused data package",
         {receive(Vec(fx::kRequest300), Sorvex_Ok), receive(BadTag(Vec(fx::kDataHello)), Sorvex_ErrTagMismatch)},
         false},
        {"a request, then type 3", {receive(Vec(fx::kRequest300), Sorvex_Ok), receive(typeThree, Sorvex_Ok)}, false},
        {"a data package, then a request",
         {receive(Vec(fx::kDataHello), Sorvex_ErrTagMismatch), receive(Vec(fx::kRequest300), Sorvex_Ok)},
         true},
        {"a request, then input with a bad start marker",
         {receive(Vec(fx::kRequest300), Sorvex_Ok), receive({'#', 2, 0, 0, 0}, Sorvex_ErrBadStartMarker)},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto session = NewSession();
        // The session key the update carries, also when no request brought it.
        ASSERT_EQ(Sorvex_SetSessionEncKey(session.get(), fx::kSessionKey.data()), Sorvex_Ok);
        for (const auto& step : row.before) step(session.get());
        const Received update = BuildUpdate(session.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
        ASSERT_EQ(update.Code, Sorvex_Ok);
        if (row.acts) {
            EXPECT_EQ(update.OutLength, SORVEX_REQUEST_OVERHEAD);
            EXPECT_EQ(ToHex(update.Out), ToHex(fx::kRequestUpdate));
        } else {
            EXPECT_TRUE(update.OutUntouched);
            EXPECT_EQ(update.OutLength, kUntouchedLength);
        }
    }
}

TEST(Update, ChangesOnlyTheMasterKeyAndRepeatsItself) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    const KeyPair other = GenerateKeyPair();
    InstallServerKeyPair(200, other);
    auto session = NewSession();
    ASSERT_EQ(Receive(session.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);

    const Received first = BuildUpdate(session.get(), 200, fx::kClientPublicKeyDer.data());
    ASSERT_EQ(first.Code, Sorvex_Ok);
    const Received second = BuildUpdate(session.get(), 200, fx::kClientPublicKeyDer.data());
    ASSERT_EQ(second.Code, Sorvex_Ok);
    EXPECT_EQ(first.Out, second.Out);
    EXPECT_EQ(first.Out[6], 200);
    EXPECT_TRUE(std::equal(other.Public.begin(), other.Public.end(), first.Out.begin() + 43));
    EXPECT_EQ(first.Out[3], 0);
    EXPECT_EQ(first.Out[4], 0);

    KeyBytes newMaster{};
    ASSERT_EQ(Sorvex_SrvGenerateMasterKey(200, fx::kClientPublicKeyDer.data(), newMaster.data()), Sorvex_Ok);
    std::uint8_t keyId = 0;
    PublicKeyBytes peer{};
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, fx::kRequestKeyId);
    EXPECT_EQ(peer, fx::kClientPublicKeyDer);
    EXPECT_EQ(master, newMaster);
    EXPECT_TRUE(SealsWith(session.get(), newMaster.data(), fx::kSessionKey.data()));
}

// With the cache on, a client reception and a server update take the master
// key from it before deriving; with the cache off they never ask it.
class CacheUse : public ::testing::TestWithParam<int> {
protected:
    bool CacheOn() const { return GetParam() != 0; }
    std::uint8_t Capacity() const { return static_cast<std::uint8_t>(GetParam()); }
};

TEST_P(CacheUse, ClientReceptionAsksTheCacheFirst) {
    StartFixtureClient(Capacity());
    ASSERT_EQ(Sorvex_SaveMTKey(fx::kServerPublicKeyDer.data(), kWrongKey.data()), Sorvex_Ok);
    auto session = NewSession();
    EXPECT_EQ(Receive(session.get(), Vec(fx::kRequestUpdate)).Code,
              CacheOn() ? Sorvex_ErrTagMismatch : Sorvex_Ok);
}

TEST_P(CacheUse, ServerUpdateAsksTheCacheFirst) {
    StartFixtureServer(Capacity(), {fx::kRequestKeyId, fx::kUpdateKeyId});
    auto session = NewSession();
    ASSERT_EQ(Receive(session.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    const Received update = BuildUpdate(session.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    EXPECT_EQ(ToHex(update.Out), ToHex(fx::kRequestUpdate));

    // Entry 7 no longer parses: only the cache can still give the master key
    // (the sender public key is taken from the table entry all the same).
    InstallGarbageServerKey(fx::kUpdateKeyId);
    const Received again = BuildUpdate(session.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
    if (CacheOn()) {
        ASSERT_EQ(again.Code, Sorvex_Ok);
        EXPECT_TRUE(std::equal(fx::kRequestEncryptedSessionKey.begin(), fx::kRequestEncryptedSessionKey.end(),
                               again.Out.begin() + 11));
        EXPECT_EQ(again.Out[43], 0x42);
    } else {
        EXPECT_EQ(again.Code, Sorvex_ErrKeyParse);
        EXPECT_TRUE(again.OutUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Capacity, CacheUse, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("CacheOff") : std::string("CacheOn");
                         });

} // namespace
} // namespace sorvex_impl::test
