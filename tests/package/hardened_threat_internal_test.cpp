// SPDX-License-Identifier: Apache-2.0
// Every attack on the base format, tried against a hardened pair; the
// negotiation with base peers and with the profiles mixed; and the two
// directions' keystreams.
#include "package/crc_forgery.h"
#include "package/package.h"
#include "package/hardened_frame.h"
#include "package/hardened_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// The Session's state a refused package must leave as it was.
struct Snapshot {
    std::uint8_t LastPackageType, LastExtLength;
    std::uint16_t LastBodyLength;
    std::uint32_t Highest;
    bool Empty;
    Key SessionKey, MasterKey, SendKey, ReceiveKey;
    HardenedStage Stage;

    static Snapshot Of(const Session& s) {
        return {s.LastPackageType, s.LastExtLength,       s.LastBodyLength,   s.Window.Highest,
                s.Window.Empty,    s.SessionEncKey.Bytes, s.MasterKey.Bytes,  s.Hardened.SendKey.Bytes,
                s.Hardened.ReceiveKey.Bytes, s.Hardened.Stage};
    }
    bool operator==(const Snapshot&) const = default;
};

class HardenedPair : public ::testing::Test {
protected:
    void SetUp() override {
        StartBothRoles();
        pair_ = Establish();
        ASSERT_TRUE(Hardened(*pair_.Client));
        ASSERT_TRUE(Hardened(*pair_.Server));
    }

    // The package is refused by the receiver with a code from want (any
    // refusal when want is empty), and changes nothing there.
    void ExpectRefused(Session& receiver, bool asServer, const ByteVector& package,
                       std::initializer_list<std::uint32_t> want, const std::string& what) {
        const Snapshot before = Snapshot::Of(receiver);
        const Received r = asServer ? ServerReceives(receiver, package) : ClientReceives(receiver, package);
        EXPECT_NE(r.Code, Sorvex_Ok) << what;
        if (want.size() != 0) EXPECT_NE(std::find(want.begin(), want.end(), r.Code), want.end()) << what << ": " << r.Code;
        EXPECT_TRUE(r.Untouched()) << what;
        EXPECT_TRUE(Snapshot::Of(receiver) == before) << what;
    }

    void ExpectOpens(Session& receiver, bool asServer, const ByteVector& package, const ByteVector& data) {
        const Received r = asServer ? ServerReceives(receiver, package) : ClientReceives(receiver, package);
        ASSERT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.Body(), data);
    }

    // Data in both directions still works.
    void ExpectWorking() {
        const ByteVector up = Pattern(100, 3), down = Pattern(90, 4);
        ExpectOpens(*pair_.Server, true, SealWithProfile(*pair_.Client, up), up);
        ExpectOpens(*pair_.Client, false, SealWithProfile(*pair_.Server, down), down);
    }

    Pair pair_;
};

// Every bit of the header, the extension, the body and the base tag: no
// byte that is sent goes unchecked.
TEST_F(HardenedPair, EveryFlippedBitIsRefusedAndChangesNothing) {
    const ByteVector data = Pattern(40, 9);
    const ByteVector sealed = SealWithProfile(*pair_.Client, data);
    ASSERT_EQ(sealed.size(), data.size() + kSealedDataOverhead);
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        ByteVector bad = sealed;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ExpectRefused(*pair_.Server, true, bad, {}, "bit " + std::to_string(bit));
    }
    // Nothing moved the window: the genuine package still opens, once.
    ExpectOpens(*pair_.Server, true, sealed, data);
    ExpectRefused(*pair_.Server, true, sealed, {Sorvex_ErrReplayedPackage}, "replay");
}

// The Poly1305 tag does not cover the base tag, so the receiver checks
// both: a package whose base tag alone was changed is refused, and the
// genuine one still opens once. The sender's base tag is the base format's
// own, so a base reader reads the frame as ever.
TEST_F(HardenedPair, AChangedBaseTagIsRefused) {
    const ByteVector data = Pattern(40, 9);
    const ByteVector sealed = SealWithProfile(*pair_.Client, data);
    ByteVector retagged = sealed;
    retagged.back() ^= 0x01;
    ExpectRefused(*pair_.Server, true, retagged, {Sorvex_ErrTagMismatch}, "changed base tag");
    ExpectOpens(*pair_.Server, true, sealed, data);
    const Bytes fixed = Bytes(sealed).first(kSealedFixedSize);
    std::uint8_t tag[kTagSize];
    ASSERT_EQ(ComputePackageTag(DataTagKey(*pair_.Client).data(), fixed,
                                Bytes(sealed).subspan(kSealedFixedSize, data.size()), tag),
              Sorvex_Ok);
    EXPECT_TRUE(std::equal(tag, tag + kTagSize, sealed.end() - kTagSize));
}

// The base attack: change a field and steer the CRC back with four bytes,
// so the base tag still verifies.
TEST_F(HardenedPair, CrcCompensatedReframingIsRefused) {
    const ByteVector sealed = SealWithProfile(*pair_.Client, Pattern(30));
    const std::uint32_t fixedCrc = Crc(sealed, 0, kSealedFixedSize);

    // Another sequence number, the CRC restored through the tag field.
    ByteVector moved = sealed;
    moved[kSealedFixedSize - 1] ^= 0x40;
    ForceCrc(moved, kSealedTagOffset, kSealedFixedSize, fixedCrc);
    ASSERT_EQ(Crc(moved, 0, kSealedFixedSize), fixedCrc);
    ExpectRefused(*pair_.Server, true, moved, {Sorvex_ErrTagMismatch}, "sequence moved");

    // Four more extension bytes that restore the CRC: no longer sealed.
    ByteVector longer = InsertExtension(sealed, {0, 0, 0, 0});
    longer[2] = static_cast<std::uint8_t>(kSealedExtensionSize + 4);
    ByteVector reframed(longer.begin(), longer.begin() + 3);
    reframed.insert(reframed.end(), sealed.begin() + 3, sealed.begin() + 3 + kSealedExtensionSize);
    reframed.insert(reframed.end(), 4, 0);
    reframed.insert(reframed.end(), sealed.begin() + 3 + kSealedExtensionSize, sealed.end());
    ForceCrc(reframed, 3 + kSealedExtensionSize, kSealedFixedSize + 4, fixedCrc);
    ASSERT_EQ(Crc(reframed, 0, kSealedFixedSize + 4), fixedCrc);
    ExpectRefused(*pair_.Server, true, reframed, {Sorvex_ErrProfileRequired}, "extension grown");
    ExpectWorking();
}

TEST_F(HardenedPair, AReflectedPackageIsRefused) {
    const ByteVector fromClient = SealWithProfile(*pair_.Client, Pattern(50));
    ExpectRefused(*pair_.Client, false, fromClient, {Sorvex_ErrTagMismatch}, "back to the client");
    const ByteVector fromServer = SealWithProfile(*pair_.Server, Pattern(50));
    ExpectRefused(*pair_.Server, true, fromServer, {Sorvex_ErrTagMismatch}, "back to the server");
}

TEST_F(HardenedPair, APackageOfAnotherSessionOfTheSameKeyPairsIsRefused) {
    Pair other = Establish();
    ExpectRefused(*other.Server, true, SealWithProfile(*pair_.Client, Pattern(50)), {Sorvex_ErrTagMismatch},
                  "client to other server");
    ExpectRefused(*pair_.Client, false, SealWithProfile(*other.Server, Pattern(50)), {Sorvex_ErrTagMismatch},
                  "other server to client");
}

// Version 1: a recorded request opens on a fresh server Session (it cannot
// tell), but its own fresh nonce gives new data keys: nothing recorded
// opens. (Version 2 refuses the recording: its timestamp is used.)
TEST_F(HardenedPair, AReplayedRequestGivesNewDataKeys) {
    const ByteVector recorded = SealWithProfile(*pair_.Client, Pattern(60));
    SessionHandle victim = SessionWithProfile(kProfileRequire);
    LimitHardenedVersion(victim->Hardened, kHardenedV1);
    ASSERT_EQ(ServerReceives(*victim, pair_.Request).Code, Sorvex_Ok);
    ASSERT_EQ(BuildAnswer(*victim).Code, Sorvex_Ok);
    ASSERT_TRUE(Hardened(*victim));
    EXPECT_FALSE(victim->Hardened.ReceiveKey.Bytes == pair_.Server->Hardened.ReceiveKey.Bytes);
    // Sealed under version 2 (kind 04): not even a version 1 sealed package.
    ExpectRefused(*victim, true, recorded, {Sorvex_ErrTagMismatch, Sorvex_ErrProfileRequired},
                  "recorded data package");
}

TEST_F(HardenedPair, RequestsIntoALiveSessionAreRefusedAndItKeepsWorking) {
    ByteVector forged = pair_.Request;
    forged[100] ^= 0x01;
    ExpectRefused(*pair_.Server, true, pair_.Request, {Sorvex_ErrReplayedPackage}, "recorded request");
    // Version 2 reads an offer into a live Session (rekeying in place), so
    // a forgery is refused by its checks: here the public key it carries.
    ExpectRefused(*pair_.Server, true, forged, {Sorvex_ErrReplayedPackage, Sorvex_ErrKeyParse, Sorvex_ErrTagMismatch},
                  "forged request");
    ExpectRefused(*pair_.Client, false, pair_.Update, {Sorvex_ErrReplayedPackage}, "recorded update");
    // A fresh version 1 request of the same client, too (version 2 would
    // rekey: tests/package/hardened_rekey_internal_test.cpp).
    SessionHandle again = SessionWithProfile(kProfileRequire);
    LimitHardenedVersion(again->Hardened, kHardenedV1);
    ExpectRefused(*pair_.Server, true, BuildRequest(*again, Pattern(3)), {Sorvex_ErrReplayedPackage}, "new request");
    EXPECT_EQ(BuildAnswer(*pair_.Server).Code, Sorvex_ErrReplayedPackage);
    ExpectWorking();
}

TEST_F(HardenedPair, ReplayWithinTheSessionAndSequenceExhaustionAsInBase) {
    const ByteVector first = SealWithProfile(*pair_.Client, Pattern(10));
    const ByteVector second = SealWithProfile(*pair_.Client, Pattern(11));
    ExpectOpens(*pair_.Server, true, second, Pattern(11));
    ExpectOpens(*pair_.Server, true, first, Pattern(10));
    ExpectRefused(*pair_.Server, true, first, {Sorvex_ErrReplayedPackage}, "replayed");

    pair_.Client->SendSequence = 0xFFFFFFFEu;
    const ByteVector last = SealWithProfile(*pair_.Client, Pattern(12));
    ExpectOpens(*pair_.Server, true, last, Pattern(12));
    std::uint8_t out[200];
    std::uint32_t length = kUntouchedLength;
    EXPECT_EQ(EncodeDataPackage(pair_.Client.get(), Pattern(5).data(), 5, out, &length),
              Sorvex_ErrSequenceExhausted);
    EXPECT_EQ(length, kUntouchedLength);
}

// A base package (sealed by a base Session holding the same keys) is not
// what a hardened Session accepts, nor is a package of another type.
TEST_F(HardenedPair, PackagesWithoutTheProtectionAreRefused) {
    SessionHandle base = MakeSession();
    ASSERT_EQ(SetSessionEncKey(base.get(), pair_.Client->SessionEncKey.data()), Sorvex_Ok);
    ASSERT_EQ(SetKeyPair(base.get(), kHardenedKeyId, fx::kClientPublicKeyDer.data(), pair_.Client->MasterKey.data()),
              Sorvex_Ok);
    ByteVector plain(50 + SORVEX_DATA_OVERHEAD);
    std::uint32_t length = 0;
    ASSERT_EQ(EncodeDataPackage(base.get(), Pattern(50).data(), 50, plain.data(), &length), Sorvex_Ok);
    ExpectRefused(*pair_.Server, true, plain, {Sorvex_ErrProfileRequired}, "base data package");
    ByteVector otherType = SealWithProfile(*pair_.Client, Pattern(5));
    otherType[1] = 3;
    ExpectRefused(*pair_.Server, true, otherType, {Sorvex_ErrProfileRequired}, "type 3");
}

// The same plaintext at the same sequence number in both directions gives
// unrelated ciphertexts: no shared keystream.
TEST_F(HardenedPair, DirectionsNeverShareAKeystream) {
    const ByteVector data = Pattern(1200, 7);
    const ByteVector up = SealWithProfile(*pair_.Client, data);
    const ByteVector down = SealWithProfile(*pair_.Server, data);
    ASSERT_EQ(up.size(), down.size());
    ASSERT_TRUE(std::equal(up.begin() + 20, up.begin() + kSealedFixedSize, down.begin() + 20)); // same header
    std::size_t equal = 0;
    for (std::size_t i = kSealedFixedSize; i < kSealedFixedSize + data.size(); ++i) equal += up[i] == down[i];
    EXPECT_LT(equal, 20u) << "bytes equal by chance: about 5 of 1200";
    EXPECT_FALSE(std::equal(up.begin() + kSealedTagOffset, up.begin() + kSealedTagOffset + 16,
                            down.begin() + kSealedTagOffset));
    EXPECT_FALSE(pair_.Client->Hardened.SendKey.Bytes == pair_.Client->Hardened.ReceiveKey.Bytes);
}

// Require refuses a stripped offer; offer reads it as base and answers with
// the sentinel key, which the offering client recognises: 31 instead of
// base. A base client is answered the same way and runs base with it.
TEST(HardenedDowngrade, AStrippedOfferIsRefusedByRequireAndDetectedWithOffer) {
    StartBothRoles();
    SessionHandle client = SessionWithProfile(kProfileOffer);
    const ByteVector stripped = StripRequestExtension(BuildRequest(*client, Pattern(8)));
    // A base receiver accepts it: the base tag still holds.
    SessionHandle base = MakeSession();
    AsServer();
    ASSERT_EQ(Receive(*base, stripped).Code, Sorvex_Ok);

    SessionHandle strict = SessionWithProfile(kProfileRequire);
    const Received refused = ServerReceives(*strict, stripped);
    EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(refused.Untouched());
    EXPECT_EQ(strict->LastPackageType, 0);

    SessionHandle lenient = SessionWithProfile(kProfileOffer);
    ASSERT_EQ(ServerReceives(*lenient, stripped).Code, Sorvex_Ok);
    const Received answer = BuildAnswer(*lenient);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    EXPECT_EQ(answer.Out.size(), SORVEX_REQUEST_OVERHEAD);
    const Snapshot before = Snapshot::Of(*client);
    const Received detected = ClientReceives(*client, answer.Out);
    EXPECT_EQ(detected.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(detected.Untouched());
    EXPECT_TRUE(Snapshot::Of(*client) == before);
    EXPECT_FALSE(Hardened(*client));

    SessionHandle requiring = SessionWithProfile(kProfileRequire);
    (void)BuildRequest(*requiring, Pattern(8));
    const Received base_answer = ClientReceives(*requiring, answer.Out);
    EXPECT_EQ(base_answer.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(base_answer.Untouched());

    // The base update of a base server (no sentinel) still runs base.
    const Received plain = BuildAnswer(*base);
    ASSERT_EQ(plain.Code, Sorvex_Ok);
    ASSERT_EQ(ClientReceives(*client, plain.Out).Code, Sorvex_Ok);
    EXPECT_FALSE(Hardened(*client));
}

struct Negotiation {
    const char* name;
    std::uint32_t client, server;
    std::uint32_t serverCode, clientCode;
    bool hardened;
};

// Named by its case: GoogleTest would otherwise print the record's bytes,
// padding included, which memcheck reports as uninitialised.
void PrintTo(const Negotiation& n, std::ostream* os) { *os << n.name; }

class HardenedNegotiation : public ::testing::TestWithParam<Negotiation> {};

TEST_P(HardenedNegotiation, ProfilesMeet) {
    const Negotiation& n = GetParam();
    StartBothRoles();
    SessionHandle client = SessionWithProfile(n.client);
    SessionHandle server = SessionWithProfile(n.server);
    const ByteVector request = BuildRequest(*client, Pattern(12));
    EXPECT_EQ(request.size(), 12 + (n.client == kProfileBase ? SORVEX_REQUEST_OVERHEAD : 216u));
    const Received atServer = ServerReceives(*server, request);
    ASSERT_EQ(atServer.Code, n.serverCode);
    if (n.serverCode != Sorvex_Ok) {
        EXPECT_TRUE(atServer.Untouched());
        return;
    }
    EXPECT_EQ(atServer.Body(), Pattern(12));
    const Received answer = BuildAnswer(*server);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    const Received atClient = ClientReceives(*client, answer.Out);
    ASSERT_EQ(atClient.Code, n.clientCode);
    if (n.clientCode != Sorvex_Ok) {
        EXPECT_TRUE(atClient.Untouched());
        EXPECT_FALSE(Hardened(*client));
        return;
    }
    EXPECT_EQ(Hardened(*client), n.hardened);
    EXPECT_EQ(Hardened(*server), n.hardened);
    // The server is who the client expected, whatever the profile.
    EXPECT_EQ(client->PeerPublicKey, fx::kServerPublicKeyDer);
    const std::size_t overhead = n.hardened ? kSealedDataOverhead : kDataOverhead;
    const ByteVector up = SealWithProfile(*client, Pattern(33, 1));
    const ByteVector down = SealWithProfile(*server, Pattern(44, 2));
    EXPECT_EQ(up.size(), 33 + overhead);
    EXPECT_EQ(down.size(), 44 + overhead);
    EXPECT_EQ(ServerReceives(*server, up).Body(), Pattern(33, 1));
    EXPECT_EQ(ClientReceives(*client, down).Body(), Pattern(44, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, HardenedNegotiation,
    ::testing::Values(Negotiation{"OfferMeetsOffer", kProfileOffer, kProfileOffer, 0, 0, true},
                      Negotiation{"RequireMeetsRequire", kProfileRequire, kProfileRequire, 0, 0, true},
                      Negotiation{"OfferMeetsRequire", kProfileOffer, kProfileRequire, 0, 0, true},
                      Negotiation{"RequireMeetsOffer", kProfileRequire, kProfileOffer, 0, 0, true},
                      Negotiation{"OfferMeetsBaseServer", kProfileOffer, kProfileBase, 0, 0, false},
                      Negotiation{"RequireMeetsBaseServer", kProfileRequire, kProfileBase, 0,
                                  Sorvex_ErrProfileRequired, false},
                      Negotiation{"BaseClientMeetsOffer", kProfileBase, kProfileOffer, 0, 0, false},
                      Negotiation{"BaseClientMeetsRequire", kProfileBase, kProfileRequire, Sorvex_ErrProfileRequired,
                                  0, false},
                      Negotiation{"BaseMeetsBase", kProfileBase, kProfileBase, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A Session that requires the profile refuses to send or open anything
// before its hardened handshake.
TEST(HardenedRequire, NoDataBeforeTheHandshake) {
    StartBothRoles();
    SessionHandle s = SessionWithProfile(kProfileRequire);
    std::uint8_t out[200];
    std::uint32_t length = kUntouchedLength;
    EXPECT_EQ(EncodeDataPackage(s.get(), Pattern(5).data(), 5, out, &length), Sorvex_ErrProfileRequired);
    EXPECT_EQ(EncodeDataPackage(s.get(), Pattern(5).data(), 0, out, &length), Sorvex_ErrInvalidParam);
    EXPECT_EQ(length, kUntouchedLength);
    SessionHandle data = FixtureDataSession();
    ASSERT_EQ(SetSessionProfile(s.get(), kProfileRequire), Sorvex_Ok);
    EXPECT_EQ(ReceiveWithProfile(*s, Vec(fx::kDataHello)).Code, Sorvex_ErrProfileRequired);
}

TEST(HardenedProfile, SettingAndReading) {
    SessionHandle s = MakeSession();
    std::uint32_t active = 7;
    EXPECT_EQ(GetSessionProfile(s.get(), &active), Sorvex_Ok);
    EXPECT_EQ(active, 0u);
    EXPECT_EQ(SetSessionProfile(s.get(), 4), Sorvex_ErrInvalidParam);
    EXPECT_EQ(SetSessionProfile(nullptr, 1), Sorvex_ErrInvalidParam);
    EXPECT_EQ(GetSessionProfile(nullptr, &active), Sorvex_ErrInvalidParam);
    EXPECT_EQ(GetSessionProfile(s.get(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(s->Hardened.Profile, kProfileBase);
    EXPECT_EQ(SetSessionProfile(s.get(), kProfileOffer), Sorvex_Ok);
    EXPECT_EQ(s->Hardened.Profile, kProfileOffer);
}

} // namespace
} // namespace sorvex_impl::test

namespace sorvex_impl::test {
namespace {

// The reception into the caller's buffers keeps the keys outside the
// Session, so it cannot run the hardened handshake.
struct BuffersCase {
    const char* name;
    std::uint32_t profile;
    bool runsHardened;
    std::uint32_t want;
};

void PrintTo(const BuffersCase& c, std::ostream* os) { *os << c.name; }

class HardenedToBuffers : public ::testing::TestWithParam<BuffersCase> {};

TEST_P(HardenedToBuffers, RefusesWhatItCannotProtect) {
    const BuffersCase& c = GetParam();
    StartBothRoles();
    Pair pair = Establish();
    SessionHandle server = c.runsHardened ? std::move(pair.Server) : SessionWithProfile(c.profile);
    AsServer();
    HeapBytes in(pair.Request.data(), pair.Request.size());
    ByteVector out(pair.Request.size(), kSentinel);
    std::uint32_t outLength = kUntouchedLength;
    Key master{}, sessionKey{};
    PublicKey peer{};
    const ReceptionOutput output{out.data(), &outLength, master.data(), sessionKey.data(), peer.data()};
    const std::uint32_t bodyLength = 20; // Establish's payload
    EXPECT_EQ(SrvDecodeRequestToBuffers(Context(), server.get(), in.data(), bodyLength, output), c.want);
    if (c.want != Sorvex_Ok) EXPECT_EQ(outLength, kUntouchedLength);
    else EXPECT_EQ(master, fx::kMasterKey);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, HardenedToBuffers,
    ::testing::Values(BuffersCase{"OfferReadsItAsBase", kProfileOffer, false, Sorvex_Ok},
                      BuffersCase{"RequireRefuses", kProfileRequire, false, Sorvex_ErrProfileRequired},
                      BuffersCase{"AHardenedSessionRefuses", kProfileRequire, true, Sorvex_ErrReplayedPackage}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sorvex_impl::test

namespace sorvex_impl::test {
namespace {

// The client checks the acceptance with the master key of its own request
// and derives nothing: with its own key pair replaced after the request, a
// base client would derive another master key from the update and refuse
// it; the hardened one opens it, and the server's key comes out right.
// An acceptance must carry the session key of the client's own offer: a
// server that answers with another one (its tag and MAC are right) is
// refused, and the client keeps waiting for the right answer.
TEST(HardenedClient, RefusesAnAcceptanceWithAnotherSessionKey) {
    StartBothRoles();
    SessionHandle client = SessionWithProfile(kProfileRequire);
    SessionHandle server = SessionWithProfile(kProfileRequire);
    // Version 1's acceptance carries the offer's key (version 2's carries S*).
    LimitHardenedVersion(client->Hardened, kHardenedV1);
    LimitHardenedVersion(server->Hardened, kHardenedV1);
    ASSERT_EQ(ServerReceives(*server, BuildRequest(*client, Pattern(6))).Code, Sorvex_Ok);
    const Key offered = server->SessionEncKey.Bytes;
    Key other = offered;
    other[0] ^= 1;
    ASSERT_EQ(SetSessionEncKey(server.get(), other.data()), Sorvex_Ok);
    const Received wrong = BuildAnswer(*server);
    ASSERT_EQ(wrong.Code, Sorvex_Ok);
    const Received r = ClientReceives(*client, wrong.Out);
    EXPECT_EQ(r.Code, Sorvex_ErrTagMismatch);
    EXPECT_TRUE(r.Untouched());
    EXPECT_FALSE(Hardened(*client));
    EXPECT_EQ(client->Hardened.Stage, HardenedStage::Offered);
}

TEST(HardenedClient, ChecksTheAcceptanceWithoutADerivation) {
    StartBothRoles();
    for (const bool hardened : {true, false}) {
        SessionHandle client = SessionWithProfile(hardened ? kProfileRequire : kProfileBase);
        SessionHandle server = SessionWithProfile(hardened ? kProfileRequire : kProfileBase);
        // Version 1's property: version 2's se needs the own private key.
        LimitHardenedVersion(client->Hardened, kHardenedV1);
        LimitHardenedVersion(server->Hardened, kHardenedV1);
        ASSERT_EQ(ServerReceives(*server, BuildRequest(*client, Pattern(4))).Code, Sorvex_Ok);
        const Received answer = BuildAnswer(*server);
        ASSERT_EQ(answer.Code, Sorvex_Ok);
        // Another valid own key pair: any derivation now gives another key.
        ASSERT_EQ(SetOwnKeyPair(fixtures::kServerPublicKeyDer.data(), kPublicKeySize,
                                fixtures::kServerPrivateKeyDer.data(),
                                static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size())),
                  Sorvex_Ok);
        EmptyMasterKeyCache();
        const Received opened = ClientReceives(*client, answer.Out);
        if (hardened) {
            EXPECT_EQ(opened.Code, Sorvex_Ok);
            EXPECT_TRUE(Hardened(*client));
            EXPECT_EQ(client->PeerPublicKey, fixtures::kServerPublicKeyDer);
        } else {
            EXPECT_EQ(opened.Code, Sorvex_ErrTagMismatch);
        }
        ASSERT_EQ(SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), kPublicKeySize,
                                fixtures::kClientPrivateKeyDer.data(),
                                static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size())),
                  Sorvex_Ok);
    }
}

} // namespace
} // namespace sorvex_impl::test
