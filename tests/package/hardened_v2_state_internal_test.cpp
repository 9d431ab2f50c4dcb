// SPDX-License-Identifier: Apache-2.0
// Version 2's state tables (docs/hardened-profile.md, "Client and server
// states (version 2)") walked row by row: one Session brought into each
// state, then each kind of package handed to it; and version 1 against
// version 2 in every combination of profiles, both ways.
#include "package/crc_forgery.h"
#include "package/hardened_frame.h"
#include "package/hardened_v2_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace sorvex_impl::test {
namespace {

// The digit in a short name is the number these comments use for that result, so a row's k31 is
// the 31 spoken of elsewhere.
constexpr std::uint32_t kOk = Sorvex_Ok;
constexpr std::uint32_t k9 = Sorvex_ErrTagMismatch;
constexpr std::uint32_t k29 = Sorvex_ErrReplayedPackage;
constexpr std::uint32_t k31 = Sorvex_ErrProfileRequired;

// The limit goes on before the Session has built or received anything, so its first offer or
// answer already obeys it. With kHardenedV1 a client's offer carries no version 2 mark and a
// server answers a marked offer with a version 1 acceptance.
SessionHandle Limited(std::uint32_t profile, std::uint8_t maxVersion) {
    SessionHandle s = SessionWithProfile(profile);
    LimitHardenedVersion(s->Hardened, maxVersion);
    return s;
}

// A sealed package of the other key phase: its kind byte changed, the CRC
// steered back through four bytes of the Poly1305 tag (the base tag holds).
ByteVector OtherPhase(ByteVector sealed) {
    // The CRC range is the header and the sealed extension; the bytes after them stay as they were
    // sealed.
    constexpr std::size_t fixed = kHeaderSize + kSealedExtensionSize;
    // Taken before the kind byte changes, because this is the value the altered bytes must come
    // back to.
    const std::uint32_t crc = Crc(sealed, 0, fixed);
    // The XOR of both kinds swaps them in either direction: phase 0 ^ phase 0 ^ phase 1 gives
    // phase 1, and phase 1 likewise gives phase 0. The function need not know which phase the
    // sender is in, and the result is still a valid kind.
    sealed[3] ^= kKindSealedPhase0 ^ kKindSealedPhase1;
    ForceCrc(sealed, kSealedTagOffset, fixed, crc);
    return sealed;
}

// ---- The client's table -------------------------------------------------------

enum class ClientState { Offered, Running, Rekeying };
// The values index ClientScene::Packages and Count is its size, so Count stays last and no value
// is set by hand. A new kind also needs a line in MakeClientScene, or its rows hand over an empty
// package.
enum class ToClient { BaseUpdate, SentinelUpdate, AcceptanceV1, AcceptanceV2, Sealed, SealedOtherPhase, Count };

// One cell of the table: a client of Profile, brought to From, is handed Package and must return
// Want. VersionAfter is what it runs afterwards, 0 for none. RekeyingBaseUpdate has k31 and 2: the
// update is refused and version 2 runs on.
struct ClientRow {
    const char* Name;
    std::uint32_t Profile;
    ClientState From;
    ToClient Package;
    std::uint32_t Want;
    std::uint32_t VersionAfter;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClientRow. A failing row is then printed by its name and not as raw bytes.
void PrintTo(const ClientRow& r, std::ostream* os) { *os << r.Name; }

// The client offers once; a server of each kind answers that offer.
struct ClientScene {
    // The Session under test; the members are filled by position in MakeClientScene, so their
    // order matters.
    SessionHandle Client;
    // Owns the servers that answered. The last one must be the version 2 server, whose keys seal
    // the data packages.
    std::vector<SessionHandle> Servers;
    ByteVector Packages[static_cast<int>(ToClient::Count)];
    ByteVector& operator[](ToClient k) { return Packages[static_cast<int>(k)]; }
};

// Takes the server over and stores it in the scene once it has answered, so it can still seal
// later. The checks are EXPECT and not ASSERT because ASSERT needs a function that returns void;
// after a failure the scene is still built and the row goes on.
ByteVector Answer(ClientScene& sc, SessionHandle server, const ByteVector& request) {
    EXPECT_EQ(ServerReceives(*server, request).Code, kOk);
    const Received update = BuildAnswer(*server);
    EXPECT_EQ(update.Code, kOk);
    sc.Servers.push_back(std::move(server));
    return update.Out;
}

// All four updates answer one and the same offer, so the rows differ by the kind of update and not
// by the offer behind it. A second version 2 server could not be added with this offer: its
// timestamp would be used, which gives 29 as in the UsedOffer rows.
ClientScene MakeClientScene(std::uint32_t profile, ClientState state) {
    ClientScene sc{SessionWithProfile(profile), {}, {}};
    const ByteVector offer = BuildRequest(*sc.Client, Pattern(8));
    // Each server takes the offer on a context where its timestamp is new:
    // the freshness table is per client key, so the copies go to servers
    // that a version 1 one, a base one and a stripped offer reach first.
    sc[ToClient::BaseUpdate] = Answer(sc, SessionWithProfile(kProfileBase), offer);
    // The server would have taken the profile but sees a request without an offer. Its answer
    // differs from that of a base server, and this is how a client of kProfileOffer tells the
    // cases apart: Offer1BaseUpdate is taken, Offer1SentinelUpdate gets 31.
    sc[ToClient::SentinelUpdate] = Answer(sc, SessionWithProfile(kProfileOffer), StripRequestExtension(offer));
    sc[ToClient::AcceptanceV1] = Answer(sc, Limited(kProfileRequire, kHardenedV1), offer);
    // Must be the last of the four answers, since the next line takes the sealing server from the
    // back of the list.
    sc[ToClient::AcceptanceV2] = Answer(sc, SessionWithProfile(kProfileRequire), offer);
    // The server can seal as soon as it has answered, before the client has seen the acceptance.
    // To an offered client this is therefore data that overtook the acceptance, and it gets 31.
    sc[ToClient::Sealed] = SealWithProfile(*sc.Servers.back(), Pattern(30));
    // OtherPhase works on a copy, so the genuine sealed package stays usable.
    sc[ToClient::SealedOtherPhase] = OtherPhase(sc[ToClient::Sealed]);
    // Running and Rekeying both pass through here. RunningAcceptanceV2 thus hands over the same
    // acceptance a second time and gets 29, and the sealed package opens in both states because
    // its keys are those of this acceptance.
    if (state != ClientState::Offered)
        EXPECT_EQ(ClientReceives(*sc.Client, sc[ToClient::AcceptanceV2]).Code, kOk);
    // Its own new offer is out: the acceptance above now answers an old one.
    if (state == ClientState::Rekeying) (void)BuildRequest(*sc.Client, Pattern(9));
    return sc;
}

// Holds no state; a row can be run alone by its name, as in V2/ClientTable.Row/RunningSealed.
class ClientTable : public ::testing::TestWithParam<ClientRow> {};

// The roles are started before the scene, which builds Sessions of both. The version is checked
// after a refusal too: a refused package must neither start a version nor end the running one.
TEST_P(ClientTable, Row) {
    const ClientRow& row = GetParam();
    StartBothRoles();
    ClientScene sc = MakeClientScene(row.Profile, row.From);
    const Received r = ClientReceives(*sc.Client, sc[row.Package]);
    EXPECT_EQ(r.Code, row.Want);
    if (row.Want != kOk) EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(RunningVersion(*sc.Client), row.VersionAfter);
}

using C = ToClient;
constexpr auto kOffered = ClientState::Offered;
constexpr auto kRunning = ClientState::Running;

// While offered, the profile decides: kProfileOffer takes a plain base update, kProfileRequire
// needs at least version 1, kProfileRequireV2 takes version 2 alone. While running, no update is
// awaited and all four get 29. While rekeying, version 2 is the floor even under kProfileOffer:
// lower updates get 31, and the acceptance of the earlier offer fails its check with 9. Row names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    V2, ClientTable,
    ::testing::Values(
        ClientRow{"Offer1BaseUpdate", kProfileOffer, kOffered, C::BaseUpdate, kOk, 0},
        ClientRow{"Offer1SentinelUpdate", kProfileOffer, kOffered, C::SentinelUpdate, k31, 0},
        ClientRow{"Offer1AcceptanceV1", kProfileOffer, kOffered, C::AcceptanceV1, kOk, 1},
        ClientRow{"Offer1AcceptanceV2", kProfileOffer, kOffered, C::AcceptanceV2, kOk, 2},
        ClientRow{"Offer1Sealed", kProfileOffer, kOffered, C::Sealed, k31, 0},
        ClientRow{"Offer1SealedOtherPhase", kProfileOffer, kOffered, C::SealedOtherPhase, k31, 0},
        ClientRow{"Require2BaseUpdate", kProfileRequire, kOffered, C::BaseUpdate, k31, 0},
        ClientRow{"Require2SentinelUpdate", kProfileRequire, kOffered, C::SentinelUpdate, k31, 0},
        ClientRow{"Require2AcceptanceV1", kProfileRequire, kOffered, C::AcceptanceV1, kOk, 1},
        ClientRow{"Require2AcceptanceV2", kProfileRequire, kOffered, C::AcceptanceV2, kOk, 2},
        ClientRow{"Require2Sealed", kProfileRequire, kOffered, C::Sealed, k31, 0},
        ClientRow{"Require3BaseUpdate", kProfileRequireV2, kOffered, C::BaseUpdate, k31, 0},
        ClientRow{"Require3SentinelUpdate", kProfileRequireV2, kOffered, C::SentinelUpdate, k31, 0},
        ClientRow{"Require3AcceptanceV1", kProfileRequireV2, kOffered, C::AcceptanceV1, k31, 0},
        ClientRow{"Require3AcceptanceV2", kProfileRequireV2, kOffered, C::AcceptanceV2, kOk, 2},
        ClientRow{"Require3Sealed", kProfileRequireV2, kOffered, C::Sealed, k31, 0},
        ClientRow{"RunningBaseUpdate", kProfileOffer, kRunning, C::BaseUpdate, k29, 2},
        ClientRow{"RunningSentinelUpdate", kProfileOffer, kRunning, C::SentinelUpdate, k29, 2},
        ClientRow{"RunningAcceptanceV1", kProfileOffer, kRunning, C::AcceptanceV1, k29, 2},
        ClientRow{"RunningAcceptanceV2", kProfileOffer, kRunning, C::AcceptanceV2, k29, 2},
        ClientRow{"RunningSealed", kProfileOffer, kRunning, C::Sealed, kOk, 2},
        ClientRow{"RunningSealedOtherPhase", kProfileOffer, kRunning, C::SealedOtherPhase, k9, 2},
        ClientRow{"RekeyingBaseUpdate", kProfileOffer, ClientState::Rekeying, C::BaseUpdate, k31, 2},
        ClientRow{"RekeyingSentinelUpdate", kProfileOffer, ClientState::Rekeying, C::SentinelUpdate, k31, 2},
        ClientRow{"RekeyingAcceptanceV1", kProfileOffer, ClientState::Rekeying, C::AcceptanceV1, k31, 2},
        ClientRow{"RekeyingStaleAcceptanceV2", kProfileOffer, ClientState::Rekeying, C::AcceptanceV2, k9, 2},
        ClientRow{"RekeyingSealed", kProfileOffer, ClientState::Rekeying, C::Sealed, kOk, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The server's table -------------------------------------------------------

enum class ServerState { Waiting, Accepted, RunningV2, RunningV1, Rekeying };
// Also an array index with Count as the size. Fresh and used offers both carry the version 2 mark
// and differ in whether a server has already taken their timestamp; the unmarked one comes from a
// client limited to version 1.
enum class ToServer { FreshOffer, UsedOffer, UnmarkedOffer, BaseRequest, Sealed, Count };

// VersionAfter is read right after the reception, before an answer is built. Offer1FreshOffer is
// therefore kOk with 0: a waiting server that took an offer runs nothing until it answers.
struct ServerRow {
    const char* Name;
    std::uint32_t Profile;
    ServerState From;
    ToServer Package;
    std::uint32_t Want;
    std::uint32_t VersionAfter;
};
void PrintTo(const ServerRow& r, std::ostream* os) { *os << r.Name; }

struct ServerScene {
    SessionHandle Server;
    // Owns the Sessions other than the one under test, both clients and helper servers.
    std::vector<SessionHandle> Others;
    ByteVector Packages[static_cast<int>(ToServer::Count)];
    ByteVector& operator[](ToServer k) { return Packages[static_cast<int>(k)]; }
    // The reference is to the Session behind the handle, not to the handle in the vector. It stays
    // valid when later calls make Others grow and move its handles, which MakeServerScene relies
    // on for own.
    Session& Keep(SessionHandle s) {
        Others.push_back(std::move(s));
        return *Others.back();
    }
};

// Own is the client this server belongs to, and the states are prefixes of one handshake: Waiting
// has seen nothing, Accepted has the request, the running states have answered it, and Rekeying
// has taken a second offer as well.
ServerScene MakeServerScene(std::uint32_t profile, ServerState state) {
    ServerScene sc{SessionWithProfile(profile), {}, {}};
    // The client alone is held to version 1 for RunningV1. The server under test keeps its full
    // range and follows the unmarked offer down.
    Session& own = sc.Keep(state == ServerState::RunningV1 ? Limited(kProfileRequire, kHardenedV1)
                                                           : SessionWithProfile(kProfileRequire));
    if (state != ServerState::Waiting) {
        EXPECT_EQ(ServerReceives(*sc.Server, BuildRequest(own, Pattern(4))).Code, kOk);
        // Accepted stops here, with an offer taken and no answer built.
        if (state != ServerState::Accepted) {
            const Received update = BuildAnswer(*sc.Server);
            EXPECT_EQ(update.Code, kOk);
            // The client must take the update, or it would have no keys to seal with below.
            EXPECT_EQ(ClientReceives(own, update.Out).Code, kOk);
        }
    }
    // Its own client's new offer on the live Session.
    if (state == ServerState::Rekeying)
        EXPECT_EQ(ServerReceives(*sc.Server, BuildRequest(own, Pattern(4))).Code, kOk);
    // A sealed package of its own client, or of another pair.
    if (state == ServerState::RunningV2 || state == ServerState::RunningV1 || state == ServerState::Rekeying) {
        // In Rekeying the client has a new offer out but no answer to it, so it seals with the
        // keys still running, and the server must open that: RekeyingSealed is kOk.
        sc[ToServer::Sealed] = SealWithProfile(own, Pattern(30));
    } else {
        // In Waiting and Accepted, own has no data keys yet. A separate pair completes a handshake
        // so that the package is a genuine sealed one; the server under test has no keys for it
        // and answers 31.
        Session& client = sc.Keep(SessionWithProfile(kProfileRequire));
        Session& server = sc.Keep(SessionWithProfile(kProfileRequire));
        EXPECT_EQ(ServerReceives(server, BuildRequest(client, Pattern(4))).Code, kOk);
        EXPECT_EQ(ClientReceives(client, BuildAnswer(server).Out).Code, kOk);
        sc[ToServer::Sealed] = SealWithProfile(client, Pattern(30));
    }
    // An offer whose timestamp another server took first.
    sc[ToServer::UsedOffer] = BuildRequest(sc.Keep(SessionWithProfile(kProfileOffer)), Pattern(5));
    // This reception is what uses up the timestamp. Without it the package would be just another
    // fresh offer.
    EXPECT_EQ(ServerReceives(sc.Keep(SessionWithProfile(kProfileOffer)), sc[ToServer::UsedOffer]).Code, kOk);
    // Built after the last offer that a server takes in this scene, and handed to none of them, so
    // the row is its first reception.
    sc[ToServer::FreshOffer] = BuildRequest(sc.Keep(SessionWithProfile(kProfileOffer)), Pattern(5));
    sc[ToServer::UnmarkedOffer] = BuildRequest(sc.Keep(Limited(kProfileOffer, kHardenedV1)), Pattern(5));
    sc[ToServer::BaseRequest] = BuildRequest(sc.Keep(SessionWithProfile(kProfileBase)), Pattern(5));
    return sc;
}

class ServerTable : public ::testing::TestWithParam<ServerRow> {};

// A refusal is checked on three sides: the code, the untouched output and the version still
// running. For Accepted the test goes on to the answer as well.
TEST_P(ServerTable, Row) {
    const ServerRow& row = GetParam();
    StartBothRoles();
    ServerScene sc = MakeServerScene(row.Profile, row.From);
    const Received r = ServerReceives(*sc.Server, sc[row.Package]);
    EXPECT_EQ(r.Code, row.Want);
    if (row.Want != kOk) EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(RunningVersion(*sc.Server), row.VersionAfter);
    if (row.From == ServerState::Accepted) {
        // Nothing received while it waits changes what it answers.
        const Received update = BuildAnswer(*sc.Server);
        EXPECT_EQ(update.Code, kOk);
        // Byte 4 of the update names the profile version. It must still be version 2, the answer
        // to the first offer, even when the row handed over an unmarked offer or a base request in
        // between.
        EXPECT_EQ(update.Out[4], kProfileVersion2);
    }
}

using S = ToServer;
constexpr auto kWaiting = ServerState::Waiting;

// Before an answer the profile sorts requests by what they offer: 31 if too low, 29 if the
// timestamp is used. After acceptance the Session is taken, and even a fresh offer gets 29.
// Running version 2 takes one fresh marked offer, its rekey; while that is pending the next gets
// 29, and a Session running version 1 takes none. Sealed data gets 31 until there are keys to open
// it.
INSTANTIATE_TEST_SUITE_P(
    V2, ServerTable,
    ::testing::Values(
        ServerRow{"Offer1FreshOffer", kProfileOffer, kWaiting, S::FreshOffer, kOk, 0},
        ServerRow{"Offer1UsedOffer", kProfileOffer, kWaiting, S::UsedOffer, k29, 0},
        ServerRow{"Offer1UnmarkedOffer", kProfileOffer, kWaiting, S::UnmarkedOffer, kOk, 0},
        ServerRow{"Offer1BaseRequest", kProfileOffer, kWaiting, S::BaseRequest, kOk, 0},
        ServerRow{"Offer1Sealed", kProfileOffer, kWaiting, S::Sealed, k31, 0},
        ServerRow{"Require2FreshOffer", kProfileRequire, kWaiting, S::FreshOffer, kOk, 0},
        ServerRow{"Require2UsedOffer", kProfileRequire, kWaiting, S::UsedOffer, k29, 0},
        ServerRow{"Require2UnmarkedOffer", kProfileRequire, kWaiting, S::UnmarkedOffer, kOk, 0},
        ServerRow{"Require2BaseRequest", kProfileRequire, kWaiting, S::BaseRequest, k31, 0},
        ServerRow{"Require2Sealed", kProfileRequire, kWaiting, S::Sealed, k31, 0},
        ServerRow{"Require3FreshOffer", kProfileRequireV2, kWaiting, S::FreshOffer, kOk, 0},
        ServerRow{"Require3UsedOffer", kProfileRequireV2, kWaiting, S::UsedOffer, k29, 0},
        ServerRow{"Require3UnmarkedOffer", kProfileRequireV2, kWaiting, S::UnmarkedOffer, k31, 0},
        ServerRow{"Require3BaseRequest", kProfileRequireV2, kWaiting, S::BaseRequest, k31, 0},
        ServerRow{"Require3Sealed", kProfileRequireV2, kWaiting, S::Sealed, k31, 0},
        ServerRow{"AcceptedFreshOffer", kProfileRequire, ServerState::Accepted, S::FreshOffer, k29, 0},
        ServerRow{"AcceptedUsedOffer", kProfileRequire, ServerState::Accepted, S::UsedOffer, k29, 0},
        ServerRow{"AcceptedUnmarkedOffer", kProfileRequire, ServerState::Accepted, S::UnmarkedOffer, k29, 0},
        ServerRow{"AcceptedBaseRequest", kProfileRequire, ServerState::Accepted, S::BaseRequest, k29, 0},
        ServerRow{"AcceptedSealed", kProfileRequire, ServerState::Accepted, S::Sealed, k31, 0},
        ServerRow{"RunningV2FreshOffer", kProfileRequire, ServerState::RunningV2, S::FreshOffer, kOk, 2},
        ServerRow{"RunningV2UsedOffer", kProfileRequire, ServerState::RunningV2, S::UsedOffer, k29, 2},
        ServerRow{"RunningV2UnmarkedOffer", kProfileRequire, ServerState::RunningV2, S::UnmarkedOffer, k29, 2},
        ServerRow{"RunningV2BaseRequest", kProfileRequire, ServerState::RunningV2, S::BaseRequest, k29, 2},
        ServerRow{"RunningV2Sealed", kProfileRequire, ServerState::RunningV2, S::Sealed, kOk, 2},
        ServerRow{"RekeyingFreshOffer", kProfileRequire, ServerState::Rekeying, S::FreshOffer, k29, 2},
        ServerRow{"RekeyingUsedOffer", kProfileRequire, ServerState::Rekeying, S::UsedOffer, k29, 2},
        ServerRow{"RekeyingUnmarkedOffer", kProfileRequire, ServerState::Rekeying, S::UnmarkedOffer, k29, 2},
        ServerRow{"RekeyingBaseRequest", kProfileRequire, ServerState::Rekeying, S::BaseRequest, k29, 2},
        ServerRow{"RekeyingSealed", kProfileRequire, ServerState::Rekeying, S::Sealed, kOk, 2},
        ServerRow{"RunningV1FreshOffer", kProfileRequire, ServerState::RunningV1, S::FreshOffer, k29, 1},
        ServerRow{"RunningV1UsedOffer", kProfileRequire, ServerState::RunningV1, S::UsedOffer, k29, 1},
        ServerRow{"RunningV1UnmarkedOffer", kProfileRequire, ServerState::RunningV1, S::UnmarkedOffer, k29, 1},
        ServerRow{"RunningV1BaseRequest", kProfileRequire, ServerState::RunningV1, S::BaseRequest, k29, 1},
        ServerRow{"RunningV1Sealed", kProfileRequire, ServerState::RunningV1, S::Sealed, kOk, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Version 1 against version 2 ------------------------------------------------

struct MixRow {
    // Client first, then server, in the name as in the columns.
    const char* Name;
    // The highest version this side may speak; the profile beside it says how low it may go.
    std::uint8_t ClientMax;
    std::uint32_t ClientProfile;
    std::uint8_t ServerMax;
    std::uint32_t ServerProfile;
    // When this is not kOk the test ends there, and the two columns after it are not read.
    // Likewise Version is not read when ClientWants is a refusal.
    std::uint32_t ServerWants; // the server's reception of the request
    std::uint32_t ClientWants; // the client's reception of the update
    std::uint32_t Version;     // what both then run
};
void PrintTo(const MixRow& r, std::ostream* os) { *os << r.Name; }

class Versions : public ::testing::TestWithParam<MixRow> {};

// ASSERT guards the steps because each needs the one before: a refused request leaves nothing to
// answer, and a refused update leaves no common version to compare. V2Offer_V1Require runs to the
// end: the marked offer is taken, the server answers with version 1, both report 1 and data passes
// both ways.
TEST_P(Versions, Meet) {
    const MixRow& row = GetParam();
    StartBothRoles();
    SessionHandle client = Limited(row.ClientProfile, row.ClientMax);
    SessionHandle server = Limited(row.ServerProfile, row.ServerMax);
    const Received atServer = ServerReceives(*server, BuildRequest(*client, Pattern(10)));
    ASSERT_EQ(atServer.Code, row.ServerWants);
    if (row.ServerWants != kOk) return;
    const Received update = BuildAnswer(*server);
    ASSERT_EQ(update.Code, kOk);
    ASSERT_EQ(ClientReceives(*client, update.Out).Code, row.ClientWants);
    if (row.ClientWants != kOk) return;
    EXPECT_EQ(RunningVersion(*client), row.Version);
    EXPECT_EQ(RunningVersion(*server), row.Version);
    // Data both ways, in whatever they run.
    EXPECT_EQ(ServerReceives(*server, SealWithProfile(*client, Pattern(33))).Body(), Pattern(33));
    // Another length than in the first direction, so one body cannot pass for the other.
    EXPECT_EQ(ClientReceives(*client, SealWithProfile(*server, Pattern(34))).Body(), Pattern(34));
}

constexpr std::uint8_t k1 = kHardenedV1;
constexpr std::uint8_t k2 = kHardenedV2;
constexpr std::uint32_t kP0 = kProfileBase, kP1 = kProfileOffer, kP2 = kProfileRequire, kP3 = kProfileRequireV2;

// If either side is kP0 the pair runs base, else the lower of the two maxima. kP3 turns anything
// below version 2 into 31, but where it shows depends on the side: a server refuses the request
// itself, while a client learns the version only from the update, so its rows have kOk and then
// k31.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Versions,
    ::testing::Values(
        // Version 2 on both sides.
        MixRow{"V2Offer_V2Offer", k2, kP1, k2, kP1, kOk, kOk, 2},
        MixRow{"V2Offer_V2Require", k2, kP1, k2, kP2, kOk, kOk, 2},
        MixRow{"V2Offer_V2RequireV2", k2, kP1, k2, kP3, kOk, kOk, 2},
        MixRow{"V2Require_V2Offer", k2, kP2, k2, kP1, kOk, kOk, 2},
        MixRow{"V2RequireV2_V2Offer", k2, kP3, k2, kP1, kOk, kOk, 2},
        MixRow{"V2RequireV2_V2RequireV2", k2, kP3, k2, kP3, kOk, kOk, 2},
        MixRow{"Base_V2Offer", k2, kP0, k2, kP1, kOk, kOk, 0},
        MixRow{"Base_V2RequireV2", k2, kP0, k2, kP3, k31, kOk, 0},
        MixRow{"V2Offer_Base", k2, kP1, k2, kP0, kOk, kOk, 0},
        MixRow{"V2RequireV2_Base", k2, kP3, k2, kP0, kOk, k31, 0},
        // A version 1 client.
        MixRow{"V1Offer_V2Offer", k1, kP1, k2, kP1, kOk, kOk, 1},
        MixRow{"V1Offer_V2Require", k1, kP1, k2, kP2, kOk, kOk, 1},
        MixRow{"V1Require_V2Offer", k1, kP2, k2, kP1, kOk, kOk, 1},
        MixRow{"V1Require_V2Require", k1, kP2, k2, kP2, kOk, kOk, 1},
        MixRow{"V1Offer_V2RequireV2", k1, kP1, k2, kP3, k31, kOk, 0},
        MixRow{"V1Require_V2RequireV2", k1, kP2, k2, kP3, k31, kOk, 0},
        // A version 1 server.
        MixRow{"V2Offer_V1Offer", k2, kP1, k1, kP1, kOk, kOk, 1},
        MixRow{"V2Offer_V1Require", k2, kP1, k1, kP2, kOk, kOk, 1},
        MixRow{"V2Require_V1Offer", k2, kP2, k1, kP1, kOk, kOk, 1},
        MixRow{"V2Require_V1Require", k2, kP2, k1, kP2, kOk, kOk, 1},
        MixRow{"V2RequireV2_V1Offer", k2, kP3, k1, kP1, kOk, k31, 0},
        MixRow{"V2RequireV2_V1Require", k2, kP3, k1, kP2, kOk, k31, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace sorvex_impl::test
