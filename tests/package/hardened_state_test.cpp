// SPDX-License-Identifier: Apache-2.0
// The hardened profile's state machine through the exports: each side's
// table of state x received package kind -> code, walked row by row (the
// same table as docs/hardened-profile.md), and the attacks on how a
// Session enters, waits for and leaves the hardened state.
#include "package/crc_forgery.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

constexpr std::uint8_t kKeyId = 5;
constexpr std::uint32_t kClient = 0;
constexpr std::uint32_t kServer = 1;
constexpr std::size_t kOfferExtension = 50;

void Start() {
    StartFixtureServer(8, {kKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
}

SessionPtr WithProfile(std::uint32_t profile) {
    SessionPtr s = NewSession();
    EXPECT_EQ(Sorvex_SetSessionProfile(s.get(), profile), Sorvex_Ok);
    return s;
}

// The client's request under the fixture master key and a fresh session key.
ByteVector BuildRequest(Sorvex_Session client, const ByteVector& payload = Pattern(12)) {
    Sorvex_SetUserType(kClient);
    KeyBytes sessionKey{};
    EXPECT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    ByteVector out(payload.size() + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    const std::uint32_t r =
        Sorvex_EncECDHReqPackage(client, kKeyId, fx::kMasterKey.data(), sessionKey.data(), payload.data(),
                                 static_cast<std::uint16_t>(payload.size()), out.data(), &length);
    EXPECT_EQ(r, Sorvex_Ok);
    out.resize(r == Sorvex_Ok ? length : 0);
    return out;
}

// The server's update for the fixture client, written into a sentinel
// filled buffer large enough for an acceptance.
Received BuildUpdate(Sorvex_Session server) {
    Sorvex_SetUserType(kServer);
    HeapBytes out(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    Received r;
    r.Code = Sorvex_UpdateECDHReqPackage(server, kKeyId, fx::kClientPublicKeyDer.data(), out.data(), &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    if (r.Code == Sorvex_Ok && r.OutLength <= r.Out.size()) r.Out.resize(r.OutLength);
    return r;
}

// Seals data with whatever protection the Session runs; empty when refused.
struct Sealed {
    std::uint32_t Code = 0;
    ByteVector Package;
};
Sealed SealOn(Sorvex_Session s, const ByteVector& data) {
    Sealed out;
    out.Package.assign(data.size() + SORVEX_HARDENED_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    out.Code = Sorvex_EncECDHDataPackage(s, data.data(), static_cast<std::uint32_t>(data.size()), out.Package.data(),
                                         &length);
    out.Package.resize(out.Code == Sorvex_Ok ? length : 0);
    return out;
}
ByteVector MustSeal(Sorvex_Session s, const ByteVector& data) {
    Sealed sealed = SealOn(s, data);
    EXPECT_EQ(sealed.Code, Sorvex_Ok);
    return sealed.Package;
}

Received At(Sorvex_Session s, std::uint32_t role, const ByteVector& package) {
    Sorvex_SetUserType(role);
    return Receive(s, package);
}

// Two Sessions of this library run version 2 with each other.
constexpr std::uint32_t kV2 = 2;

std::uint32_t Running(Sorvex_Session s) {
    std::uint32_t version = 9;
    EXPECT_EQ(Sorvex_GetSessionProfile(s, &version), Sorvex_Ok);
    return version;
}

// The handshake's second half: the server answers, the client takes it.
void Complete(Sorvex_Session client, Sorvex_Session server, const ByteVector& request) {
    ASSERT_EQ(At(server, kServer, request).Code, Sorvex_Ok);
    const Received update = BuildUpdate(server);
    ASSERT_EQ(update.Code, Sorvex_Ok);
    ASSERT_EQ(At(client, kClient, update.Out).Code, Sorvex_Ok);
}

struct HardenedPair {
    SessionPtr Client;
    SessionPtr Server;
};
HardenedPair Establish(std::uint32_t clientProfile, std::uint32_t serverProfile) {
    HardenedPair p{WithProfile(clientProfile), WithProfile(serverProfile)};
    Complete(p.Client.get(), p.Server.get(), BuildRequest(p.Client.get()));
    EXPECT_EQ(Running(p.Client.get()), kV2);
    EXPECT_EQ(Running(p.Server.get()), kV2);
    return p;
}

// Gives a Session the fixture data keys (session key kSessionKey, master
// key kMasterKey), which a base Session made by FixtureDataSession seals with.
void GiveFixtureKeys(Sorvex_Session s) {
    ASSERT_EQ(Sorvex_SetSessionEncKey(s, fx::kSessionKey.data()), Sorvex_Ok);
    ASSERT_EQ(Sorvex_SetKeyPairForSession(s, kKeyId, fx::kServerPublicKeyDer.data(), fx::kMasterKey.data()),
              Sorvex_Ok);
}

// A base data package re-framed by someone who holds no key: four
// extension bytes inserted, the sequence number changed, and the CRC of
// the fixed part steered back so that the tag still verifies.
ByteVector Reframed(const ByteVector& base, std::uint32_t sequence) {
    constexpr std::size_t fixed = 11;
    const std::uint32_t fixedCrc = Crc(base, 0, fixed);
    ByteVector out = InsertExtension(base, {0, 0, 0, 0});
    out[fixed + 4 - 4] = static_cast<std::uint8_t>(sequence >> 24);
    out[fixed + 4 - 3] = static_cast<std::uint8_t>(sequence >> 16);
    out[fixed + 4 - 2] = static_cast<std::uint8_t>(sequence >> 8);
    out[fixed + 4 - 1] = static_cast<std::uint8_t>(sequence);
    ForceCrc(out, 3, fixed + 4, fixedCrc);
    return out;
}

// ---- Row 1: data around the handshake --------------------------------------

// The server's first sealed package overtakes its update (UDP reordering):
// the offering client refuses it without a trace, then opens it once the
// update has made it hardened.
TEST(HardenedState, ASealedPackageBeforeTheUpdateWaitsForIt) {
    Start();
    SessionPtr client = WithProfile(SORVEX_PROFILE_OFFER);
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    ASSERT_EQ(At(server.get(), kServer, BuildRequest(client.get())).Code, Sorvex_Ok);
    const Received update = BuildUpdate(server.get());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    const ByteVector data = Pattern(70, 4);
    const ByteVector early = MustSeal(server.get(), data);

    const Received refused = At(client.get(), kClient, early);
    EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(refused.Untouched());
    ASSERT_EQ(At(client.get(), kClient, update.Out).Code, Sorvex_Ok);
    EXPECT_EQ(At(client.get(), kClient, early).Body(), data);
}

// A data package of an earlier Session of the same key pairs, re-framed to
// a sequence number near the top and injected before the update, must not
// shift the window the hardened Session starts with.
TEST(HardenedState, EnteringHardenedStartsAFreshWindowAndSendSequence) {
    Start();
    SessionPtr earlier = FixtureDataSession();
    const ByteVector injected = Reframed(MustSeal(earlier.get(), Pattern(30)), 0xFFFFFF00u);
    SessionPtr client = WithProfile(SORVEX_PROFILE_OFFER);
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    ASSERT_EQ(At(server.get(), kServer, BuildRequest(client.get())).Code, Sorvex_Ok);
    // The offering client may still be answered in base; the base reader
    // takes it as base would.
    (void)At(client.get(), kClient, injected);
    (void)MustSeal(client.get(), Pattern(5)); // a base package sent while waiting

    const Received update = BuildUpdate(server.get());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    ASSERT_EQ(At(client.get(), kClient, update.Out).Code, Sorvex_Ok);
    for (int i = 0; i < 3; ++i) {
        const ByteVector down = Pattern(20, static_cast<std::uint8_t>(i));
        EXPECT_EQ(At(client.get(), kClient, MustSeal(server.get(), down)).Body(), down) << i;
        const ByteVector up = MustSeal(client.get(), down);
        // The first sealed package of each side carries sequence 2.
        if (i == 0) EXPECT_EQ(up[27], 2);
        EXPECT_EQ(At(server.get(), kServer, up).Body(), down) << i;
    }
}

// Between a verified offer and its update the server takes no data
// package, so the update still answers the request.
TEST(HardenedState, TheServerRefusesDataBetweenTheOfferAndItsUpdate) {
    Start();
    SessionPtr client = WithProfile(SORVEX_PROFILE_OFFER);
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    ASSERT_EQ(At(server.get(), kServer, BuildRequest(client.get())).Code, Sorvex_Ok);
    SessionPtr earlier = FixtureDataSession();
    for (const ByteVector& injected : {MustSeal(earlier.get(), Pattern(30)), MustSeal(client.get(), Pattern(30))}) {
        const Received refused = At(server.get(), kServer, injected);
        EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
        EXPECT_TRUE(refused.Untouched());
    }
    EXPECT_EQ(SealOn(server.get(), Pattern(9)).Code, Sorvex_ErrProfileRequired);
    const Received update = BuildUpdate(server.get());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    EXPECT_EQ(update.OutLength, SORVEX_REQUEST_OVERHEAD + kOfferExtension);
    ASSERT_EQ(At(client.get(), kClient, update.Out).Code, Sorvex_Ok);
    EXPECT_EQ(Running(client.get()), kV2);
}

// A Session that has run hardened never seals in base again: not while its
// new handshake waits (version 2 rekeys in place: it seals with its running
// keys), not with its profile set back to base.
TEST(HardenedState, AHardenedSessionNeverSealsInBaseAgain) {
    Start();
    HardenedPair p = Establish(SORVEX_PROFILE_OFFER, SORVEX_PROFILE_OFFER);
    ASSERT_EQ(Sorvex_SetSessionProfile(p.Client.get(), SORVEX_PROFILE_BASE), Sorvex_Ok);
    const ByteVector again = BuildRequest(p.Client.get(), Pattern(4));
    EXPECT_EQ(again.size(), 4 + SORVEX_REQUEST_OVERHEAD + kOfferExtension) << "still an offer";
    EXPECT_EQ(Running(p.Client.get()), kV2);
    const Sealed waiting = SealOn(p.Client.get(), Pattern(9));
    ASSERT_EQ(waiting.Code, Sorvex_Ok);
    EXPECT_EQ(waiting.Package.size(), 9 + 60u) << "sealed, not base";
    EXPECT_EQ(At(p.Server.get(), kServer, waiting.Package).Body(), Pattern(9));
    // The new handshake with a server Session of its own makes it hardened.
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    Complete(p.Client.get(), server.get(), again);
    EXPECT_EQ(Running(p.Client.get()), kV2);
    const ByteVector up = MustSeal(p.Client.get(), Pattern(9));
    EXPECT_EQ(up.size(), 9 + 60u);
    EXPECT_EQ(At(server.get(), kServer, up).Body(), Pattern(9));
}

// ---- Row 3: a verified offer is not replaced -------------------------------

// A recorded request of the same client would replace the verified offer:
// under offer a base request (the update would then carry its old session
// key, and that old session's server data would open), under require on
// both sides an older offer (its payload delivered again, the live client
// refusing the update with 9).
TEST(HardenedState, AVerifiedOfferIsNotReplaced) {
    Start();
    for (const std::uint32_t profile : {SORVEX_PROFILE_OFFER, SORVEX_PROFILE_REQUIRE}) {
        SessionPtr oldClient = profile == SORVEX_PROFILE_OFFER ? NewSession() : WithProfile(profile);
        const ByteVector recorded = BuildRequest(oldClient.get(), Pattern(20, 9));
        SessionPtr client = WithProfile(profile);
        SessionPtr server = WithProfile(profile);
        ASSERT_EQ(At(server.get(), kServer, BuildRequest(client.get())).Code, Sorvex_Ok);
        const Received refused = At(server.get(), kServer, recorded);
        EXPECT_EQ(refused.Code, Sorvex_ErrReplayedPackage) << profile;
        EXPECT_TRUE(refused.Untouched()) << profile;
        const Received update = BuildUpdate(server.get());
        ASSERT_EQ(update.Code, Sorvex_Ok);
        ASSERT_EQ(At(client.get(), kClient, update.Out).Code, Sorvex_Ok) << profile;
        EXPECT_EQ(Running(client.get()), kV2);
        const ByteVector down = Pattern(15, 6);
        EXPECT_EQ(At(client.get(), kClient, MustSeal(server.get(), down)).Body(), down) << profile;
    }
}

// ---- Row 5: the host cannot reset a hardened Session's keys -----------------

TEST(HardenedState, AHardenedSessionRefusesKeysFromTheHost) {
    Start();
    HardenedPair p = Establish(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_REQUIRE);
    const ByteVector data = Pattern(25, 2);
    const ByteVector recorded = MustSeal(p.Server.get(), data);
    ASSERT_EQ(At(p.Client.get(), kClient, recorded).Body(), data);

    std::uint8_t keyId = 0;
    PublicKeyBytes peer{};
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(p.Client.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    const KeyBytes other = FilledKey(0x42);
    EXPECT_EQ(Sorvex_SetSessionEncKey(p.Client.get(), other.data()), Sorvex_ErrProfileRequired);
    EXPECT_EQ(Sorvex_SetKeyPairForSession(p.Client.get(), 9, fx::kClientPublicKeyDer.data(), other.data()),
              Sorvex_ErrProfileRequired);

    std::uint8_t keyIdAfter = 0;
    PublicKeyBytes peerAfter{};
    KeyBytes masterAfter{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(p.Client.get(), &keyIdAfter, peerAfter.data(), masterAfter.data()),
              Sorvex_Ok);
    EXPECT_EQ(keyIdAfter, keyId);
    EXPECT_EQ(peerAfter, peer);
    EXPECT_EQ(masterAfter, master);
    EXPECT_EQ(At(p.Client.get(), kClient, recorded).Code, Sorvex_ErrReplayedPackage);
    const ByteVector next = Pattern(26, 3);
    EXPECT_EQ(At(p.Client.get(), kClient, MustSeal(p.Server.get(), next)).Body(), next);
}

// ---- Row 6: the acceptance stripped ------------------------------------------

// Without its acceptance a version 2 update reads as a base update that
// carries the sentinel key: the offering client refuses it (31) and stays
// offered, and the server's sealed packages are never handed to the base
// reader.
TEST(HardenedState, AStrippedAcceptanceLeavesSealedPackagesRefused) {
    Start();
    SessionPtr client = WithProfile(SORVEX_PROFILE_OFFER);
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    ASSERT_EQ(At(server.get(), kServer, BuildRequest(client.get())).Code, Sorvex_Ok);
    const Received update = BuildUpdate(server.get());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    const Received stripped = At(client.get(), kClient, StripRequestExtension(update.Out));
    EXPECT_EQ(stripped.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(stripped.Untouched());
    EXPECT_EQ(Running(client.get()), 0u);
    const Received refused = At(client.get(), kClient, MustSeal(server.get(), Pattern(40)));
    EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(refused.Untouched());
    // The genuine update still completes the handshake.
    ASSERT_EQ(At(client.get(), kClient, update.Out).Code, Sorvex_Ok);
    EXPECT_EQ(Running(client.get()), kV2);
}

// ---- The downgrade sentinel ------------------------------------------------

// The offer cut out, the CRC of the fixed part steered back: a server that
// offers reads the request as base and answers with the sentinel key, which
// the offering client recognises (31 instead of running base).
TEST(HardenedState, AnOfferingClientDetectsItsOfferCutOut) {
    Start();
    SessionPtr client = WithProfile(SORVEX_PROFILE_OFFER);
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    ASSERT_EQ(At(server.get(), kServer, StripRequestExtension(BuildRequest(client.get()))).Code, Sorvex_Ok);
    const Received update = BuildUpdate(server.get());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    EXPECT_EQ(update.OutLength, SORVEX_REQUEST_OVERHEAD);
    const Received refused = At(client.get(), kClient, update.Out);
    EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(refused.Untouched());
    EXPECT_EQ(Running(client.get()), 0u);
}

// A base client gets the same answer from a server that offers, takes the
// sentinel key as its session key, and both run base with it.
TEST(HardenedState, ABaseClientRunsBaseWithTheSentinelKey) {
    Start();
    SessionPtr client = NewSession();
    SessionPtr server = WithProfile(SORVEX_PROFILE_OFFER);
    Complete(client.get(), server.get(), BuildRequest(client.get()));
    EXPECT_EQ(Running(server.get()), 0u);
    const ByteVector up = Pattern(33, 1), down = Pattern(44, 2);
    const ByteVector sealedUp = MustSeal(client.get(), up);
    EXPECT_EQ(sealedUp.size(), up.size() + SORVEX_DATA_OVERHEAD);
    EXPECT_EQ(At(server.get(), kServer, sealedUp).Body(), up);
    EXPECT_EQ(At(client.get(), kClient, MustSeal(server.get(), down)).Body(), down);
}

// ---- The state tables, row by row --------------------------------------------

enum class Kind { BaseRequest, Offer, BaseUpdate, SentinelUpdate, Acceptance, Sealed, BaseData, OtherType };
enum class State { Waiting, Offered, Accepted, Active, OfferedAgain };

const char* Name(Kind k) {
    switch (k) {
    case Kind::BaseRequest: return "BaseRequest";
    case Kind::Offer: return "Offer";
    case Kind::BaseUpdate: return "BaseUpdate";
    case Kind::SentinelUpdate: return "SentinelUpdate";
    case Kind::Acceptance: return "Acceptance";
    case Kind::Sealed: return "Sealed";
    case Kind::BaseData: return "BaseData";
    case Kind::OtherType: return "OtherType";
    }
    return "?";
}
const char* Name(State s) {
    switch (s) {
    case State::Waiting: return "Waiting";
    case State::Offered: return "Offered";
    case State::Accepted: return "Accepted";
    case State::Active: return "Active";
    case State::OfferedAgain: return "OfferedAgain";
    }
    return "?";
}

struct Row {
    std::uint32_t Role;
    std::uint32_t Profile;
    State From;
    Kind Package;
    std::uint32_t Want;
    std::uint32_t RunningAfter; // what Sorvex_GetSessionProfile reports afterwards
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << (r.Role == kClient ? "Client" : "Server") << r.Profile << Name(r.From) << Name(r.Package);
}

// One Session brought into a state, with a package of every kind that can
// reach it there, each genuine for the handshake under way where there is
// one (so that a base reading of it succeeds).
struct Scene {
    SessionPtr Self;
    std::vector<SessionPtr> Others;
    ByteVector Packages[8];

    ByteVector& operator[](Kind k) { return Packages[static_cast<int>(k)]; }
    Sorvex_Session Keep(SessionPtr s) {
        Others.push_back(std::move(s));
        return Others.back().get();
    }
};

ByteVector OtherTypeOf(ByteVector package) {
    package[1] = 3;
    return package;
}

// The client's scene: an offering server and a base server answer each
// request the client makes, and each seals one package for it; a third,
// offering server answers the request with its offer cut out.
Scene ClientScene(std::uint32_t profile, State state) {
    Scene sc;
    sc.Self = WithProfile(profile);
    Sorvex_Session client = sc.Self.get();
    auto answer = [&sc](const ByteVector& request) {
        Sorvex_Session offering = sc.Keep(WithProfile(SORVEX_PROFILE_OFFER));
        Sorvex_Session base = sc.Keep(NewSession());
        EXPECT_EQ(At(offering, kServer, request).Code, Sorvex_Ok);
        EXPECT_EQ(At(base, kServer, request).Code, Sorvex_Ok);
        sc[Kind::Acceptance] = BuildUpdate(offering).Out;
        sc[Kind::BaseUpdate] = BuildUpdate(base).Out;
        Sorvex_Session cut = sc.Keep(WithProfile(SORVEX_PROFILE_OFFER));
        EXPECT_EQ(At(cut, kServer, StripRequestExtension(request)).Code, Sorvex_Ok);
        sc[Kind::SentinelUpdate] = BuildUpdate(cut).Out;
        sc[Kind::Sealed] = MustSeal(offering, Pattern(30, 1));
        sc[Kind::BaseData] = MustSeal(base, Pattern(30, 2));
    };
    if (state == State::Waiting) {
        // Another client's handshake provides the packages; this one holds
        // the fixture data keys, with which the base data is sealed.
        answer(BuildRequest(sc.Keep(WithProfile(SORVEX_PROFILE_OFFER))));
        GiveFixtureKeys(client);
        sc[Kind::BaseData] = MustSeal(sc.Keep(FixtureDataSession()), Pattern(30, 2));
    } else {
        answer(BuildRequest(client));
        if (state == State::Active || state == State::OfferedAgain)
            EXPECT_EQ(At(client, kClient, sc[Kind::Acceptance]).Code, Sorvex_Ok);
        if (state == State::OfferedAgain) answer(BuildRequest(client));
        if (state == State::Active) sc[Kind::Sealed] = MustSeal(sc.Others[0].get(), Pattern(30, 1));
    }
    sc[Kind::OtherType] = OtherTypeOf(sc[Kind::BaseData]);
    return sc;
}

// The server's scene: an offering and a base client's requests, a sealed
// package of its own client once it runs hardened (of another pair before).
Scene ServerScene(std::uint32_t profile, State state) {
    Scene sc;
    sc.Self = WithProfile(profile);
    Sorvex_Session server = sc.Self.get();
    Sorvex_Session client = sc.Keep(WithProfile(SORVEX_PROFILE_OFFER));
    Sorvex_Session otherServer = sc.Keep(WithProfile(SORVEX_PROFILE_OFFER));
    const ByteVector offer = BuildRequest(client);
    if (state == State::Waiting) {
        GiveFixtureKeys(server);
        Complete(client, otherServer, offer);
        sc[Kind::Sealed] = MustSeal(client, Pattern(30, 1));
        sc[Kind::Offer] = BuildRequest(sc.Keep(WithProfile(SORVEX_PROFILE_OFFER)));
    } else {
        EXPECT_EQ(At(server, kServer, offer).Code, Sorvex_Ok);
        if (state == State::Active) {
            const Received update = BuildUpdate(server);
            EXPECT_EQ(At(client, kClient, update.Out).Code, Sorvex_Ok);
            sc[Kind::Sealed] = MustSeal(client, Pattern(30, 1));
        } else {
            Sorvex_Session other = sc.Keep(WithProfile(SORVEX_PROFILE_OFFER));
            Complete(other, otherServer, BuildRequest(other));
            sc[Kind::Sealed] = MustSeal(other, Pattern(30, 1));
        }
        sc[Kind::Offer] = BuildRequest(sc.Keep(WithProfile(SORVEX_PROFILE_OFFER)));
    }
    sc[Kind::BaseRequest] = BuildRequest(sc.Keep(NewSession()));
    sc[Kind::BaseData] = MustSeal(sc.Keep(FixtureDataSession()), Pattern(30, 2));
    sc[Kind::OtherType] = OtherTypeOf(sc[Kind::BaseData]);
    return sc;
}

class StateTable : public ::testing::TestWithParam<Row> {};

TEST_P(StateTable, Row) {
    const Row& row = GetParam();
    Start();
    Scene sc = row.Role == kClient ? ClientScene(row.Profile, row.From) : ServerScene(row.Profile, row.From);
    ASSERT_FALSE(sc[row.Package].empty());
    const Received r = At(sc.Self.get(), row.Role, sc[row.Package]);
    EXPECT_EQ(r.Code, row.Want);
    if (row.Want != Sorvex_Ok) EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(Running(sc.Self.get()), row.RunningAfter);
    if (row.From == State::Accepted) {
        // Nothing received while it waits stops the update.
        const Received update = BuildUpdate(sc.Self.get());
        EXPECT_EQ(update.Code, Sorvex_Ok);
        EXPECT_EQ(update.OutLength, SORVEX_REQUEST_OVERHEAD + kOfferExtension);
    }
}

constexpr std::uint32_t kOk = Sorvex_Ok;
constexpr std::uint32_t k29 = Sorvex_ErrReplayedPackage;
constexpr std::uint32_t k31 = Sorvex_ErrProfileRequired;
constexpr std::uint32_t kOf = SORVEX_PROFILE_OFFER;
constexpr std::uint32_t kRq = SORVEX_PROFILE_REQUIRE;

// docs/hardened-profile.md, "State machine": the client's table.
INSTANTIATE_TEST_SUITE_P(
    Client, StateTable,
    ::testing::Values(
        Row{kClient, kOf, State::Waiting, Kind::BaseUpdate, kOk, 0},
        Row{kClient, kOf, State::Waiting, Kind::SentinelUpdate, kOk, 0},
        Row{kClient, kOf, State::Waiting, Kind::Acceptance, kOk, 0},
        Row{kClient, kOf, State::Waiting, Kind::Sealed, k31, 0},
        Row{kClient, kOf, State::Waiting, Kind::BaseData, kOk, 0},
        Row{kClient, kOf, State::Waiting, Kind::OtherType, kOk, 0},
        Row{kClient, kRq, State::Waiting, Kind::BaseUpdate, k31, 0},
        Row{kClient, kRq, State::Waiting, Kind::SentinelUpdate, k31, 0},
        Row{kClient, kRq, State::Waiting, Kind::Acceptance, k31, 0},
        Row{kClient, kRq, State::Waiting, Kind::Sealed, k31, 0},
        Row{kClient, kRq, State::Waiting, Kind::BaseData, k31, 0},
        Row{kClient, kRq, State::Waiting, Kind::OtherType, k31, 0},
        Row{kClient, kOf, State::Offered, Kind::BaseUpdate, kOk, 0},
        Row{kClient, kOf, State::Offered, Kind::SentinelUpdate, k31, 0},
        Row{kClient, kOf, State::Offered, Kind::Acceptance, kOk, kV2},
        Row{kClient, kOf, State::Offered, Kind::Sealed, k31, 0},
        Row{kClient, kOf, State::Offered, Kind::BaseData, kOk, 0},
        Row{kClient, kOf, State::Offered, Kind::OtherType, kOk, 0},
        Row{kClient, kRq, State::Offered, Kind::BaseUpdate, k31, 0},
        Row{kClient, kRq, State::Offered, Kind::SentinelUpdate, k31, 0},
        Row{kClient, kRq, State::Offered, Kind::Acceptance, kOk, kV2},
        Row{kClient, kRq, State::Offered, Kind::Sealed, k31, 0},
        Row{kClient, kRq, State::Offered, Kind::BaseData, k31, 0},
        Row{kClient, kRq, State::Offered, Kind::OtherType, k31, 0},
        Row{kClient, kOf, State::Active, Kind::BaseUpdate, k29, kV2},
        Row{kClient, kOf, State::Active, Kind::SentinelUpdate, k29, kV2},
        Row{kClient, kOf, State::Active, Kind::Acceptance, k29, kV2},
        Row{kClient, kOf, State::Active, Kind::Sealed, kOk, kV2},
        Row{kClient, kOf, State::Active, Kind::BaseData, k31, kV2},
        Row{kClient, kOf, State::Active, Kind::OtherType, k31, kV2},
        // Version 2: offered again is rekeying in place, still running
        // with its keys (a sealed package under the new keys does not open
        // before their acceptance).
        Row{kClient, kOf, State::OfferedAgain, Kind::BaseUpdate, k31, kV2},
        Row{kClient, kOf, State::OfferedAgain, Kind::SentinelUpdate, k31, kV2},
        Row{kClient, kOf, State::OfferedAgain, Kind::Acceptance, kOk, kV2},
        Row{kClient, kOf, State::OfferedAgain, Kind::Sealed, Sorvex_ErrTagMismatch, kV2},
        Row{kClient, kOf, State::OfferedAgain, Kind::BaseData, k31, kV2},
        Row{kClient, kOf, State::OfferedAgain, Kind::OtherType, k31, kV2}));

// docs/hardened-profile.md, "State machine": the server's table.
INSTANTIATE_TEST_SUITE_P(
    Server, StateTable,
    ::testing::Values(
        Row{kServer, kOf, State::Waiting, Kind::Offer, kOk, 0},
        Row{kServer, kOf, State::Waiting, Kind::BaseRequest, kOk, 0},
        Row{kServer, kOf, State::Waiting, Kind::Sealed, k31, 0},
        Row{kServer, kOf, State::Waiting, Kind::BaseData, kOk, 0},
        Row{kServer, kOf, State::Waiting, Kind::OtherType, kOk, 0},
        Row{kServer, kRq, State::Waiting, Kind::Offer, kOk, 0},
        Row{kServer, kRq, State::Waiting, Kind::BaseRequest, k31, 0},
        Row{kServer, kRq, State::Waiting, Kind::Sealed, k31, 0},
        Row{kServer, kRq, State::Waiting, Kind::BaseData, k31, 0},
        Row{kServer, kRq, State::Waiting, Kind::OtherType, k31, 0},
        Row{kServer, kOf, State::Accepted, Kind::Offer, k29, 0},
        Row{kServer, kOf, State::Accepted, Kind::BaseRequest, k29, 0},
        Row{kServer, kOf, State::Accepted, Kind::Sealed, k31, 0},
        Row{kServer, kOf, State::Accepted, Kind::BaseData, k31, 0},
        Row{kServer, kOf, State::Accepted, Kind::OtherType, k31, 0},
        // A fresh version 2 offer of its own client key: rekeying in place.
        Row{kServer, kOf, State::Active, Kind::Offer, kOk, kV2},
        Row{kServer, kOf, State::Active, Kind::BaseRequest, k29, kV2},
        Row{kServer, kOf, State::Active, Kind::Sealed, kOk, kV2},
        Row{kServer, kOf, State::Active, Kind::BaseData, k31, kV2},
        Row{kServer, kOf, State::Active, Kind::OtherType, k31, kV2}));

} // namespace
} // namespace sorvex_impl::test
