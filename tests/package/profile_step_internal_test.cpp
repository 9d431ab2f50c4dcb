// SPDX-License-Identifier: Apache-2.0
// The profile step's table, row by row, as docs/package-pipeline.md shows
// it: what each profile and handshake stage make of each package kind.
#include "core/context.h"
#include "package/profile_step.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sorvex_impl {
namespace {

using H = Handling;
using K = BuildKind;
using X = ExtensionKind;
using S = HardenedStage;
// A role that is neither client nor server. The rows using it expect a request to be ignored with
// Sorvex_Ok, not refused.
constexpr std::uint32_t kNoRole = 7;

// Puts a state straight into a profile and stage without running a handshake, so a row can pair
// any two, such as the base profile with the Active stage. The other fields keep their defaults.
void SetState(HardenedState& state, std::uint32_t profile, S stage) {
    state.Profile = profile;
    state.Stage = stage;
}

// Profile to Extension are the inputs of one PlanReception call; How and Refusal are the expected
// step. Rows are filled by position, so a reordered field must be reordered in each row too.
struct ReceptionRow {
    const char* Name;
    std::uint32_t Profile;
    S Stage;
    std::uint32_t Role;
    std::uint8_t Type;
    X Extension;
    H How;
    Result Refusal;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of a dump of its bytes.
void PrintTo(const ReceptionRow& row, std::ostream* os) { *os << row.Name; }

class ReceptionTable : public ::testing::TestWithParam<ReceptionRow> {};

// Only Type and Extension of the header are set, so a row describes a plan made from those two,
// the state and the role.
TEST_P(ReceptionTable, Row) {
    const ReceptionRow& row = GetParam();
    PackageHeader header;
    header.Type = row.Type;
    header.Extension = row.Extension;
    HardenedState state;
    SetState(state, row.Profile, row.Stage);
    const ReceptionStep step = PlanReception(state, row.Role, header);
    EXPECT_EQ(step.How, row.How);
    EXPECT_EQ(step.Refusal, row.Refusal);
    // Holds only for the base profile before any handshake stage: true for BaseData, false for
    // ActiveData, which has the same profile but is Active.
    EXPECT_EQ(RecordsEveryHeader(state), row.Profile == kProfileBase && row.Stage == S::None);
}

constexpr std::uint8_t kRequest = kTypeRequest;
constexpr std::uint8_t kData = kTypeData;
// A package type that is neither request nor data.
constexpr std::uint8_t kOther = 3;
constexpr Result kOk = Sorvex_Ok;
constexpr Result k29 = Sorvex_ErrReplayedPackage;
constexpr Result k31 = Sorvex_ErrProfileRequired;

// The stage can outweigh the profile: ActiveData expects SealedData although its profile is base,
// and OfferData expects plain Data. An acceptance counts only after an offer: the same client
// package is Acceptance at Offered but an ordinary Request at None. Under the require profile an
// unknown role still gives Ignore, while data before Active is refused even with a sealed
// extension.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ReceptionTable,
    ::testing::Values(
        // Base reads every request as base, whatever its extension bytes.
        ReceptionRow{"BaseServerOffer", kProfileBase, S::None, kRoleServer, kRequest, X::Offer, H::Request, kOk},
        ReceptionRow{"BaseNoRole", kProfileBase, S::None, kNoRole, kRequest, X::None, H::Ignore, kOk},
        ReceptionRow{"BaseData", kProfileBase, S::None, kRoleClient, kData, X::Sealed, H::Data, kOk},
        ReceptionRow{"BaseOther", kProfileBase, S::None, kRoleClient, kOther, X::None, H::Ignore, kOk},
        ReceptionRow{"OfferServerOffer", kProfileOffer, S::None, kRoleServer, kRequest, X::Offer, H::Offer, kOk},
        ReceptionRow{"OfferServerPlain", kProfileOffer, S::None, kRoleServer, kRequest, X::None, H::Request, kOk},
        ReceptionRow{"OfferClientOfferIsBase", kProfileOffer, S::Offered, kRoleClient, kRequest, X::Offer,
                     H::Request, kOk},
        ReceptionRow{"OfferedClientAcceptance", kProfileOffer, S::Offered, kRoleClient, kRequest, X::Acceptance,
                     H::Acceptance, kOk},
        ReceptionRow{"NotOfferedClientAcceptance", kProfileOffer, S::None, kRoleClient, kRequest, X::Acceptance,
                     H::Request, kOk},
        ReceptionRow{"OfferData", kProfileOffer, S::None, kRoleServer, kData, X::None, H::Data, kOk},
        ReceptionRow{"RequireServerPlain", kProfileRequire, S::None, kRoleServer, kRequest, X::None, H::Refuse, k31},
        ReceptionRow{"RequireData", kProfileRequire, S::Accepted, kRoleServer, kData, X::Sealed, H::Refuse, k31},
        ReceptionRow{"RequireOther", kProfileRequire, S::None, kRoleServer, kOther, X::None, H::Refuse, k31},
        ReceptionRow{"RequireNoRole", kProfileRequire, S::None, kNoRole, kRequest, X::Offer, H::Ignore, kOk},
        ReceptionRow{"ActiveRequest", kProfileOffer, S::Active, kRoleServer, kRequest, X::Offer, H::Refuse, k29},
        ReceptionRow{"ActiveData", kProfileBase, S::Active, kRoleClient, kData, X::None, H::SealedData, kOk},
        ReceptionRow{"ActiveOther", kProfileOffer, S::Active, kRoleClient, kOther, X::None, H::Refuse, k31}),
    [](const auto& info) { return std::string(info.param.Name); });

// One state and role, with the expected plan of each operation side by side.
struct BuildRow {
    const char* Name;
    std::uint32_t Profile;
    S Stage;
    std::uint32_t Role;
    BuildStep Data, Request, Update, Buffers;
};

void PrintTo(const BuildRow& row, std::ostream* os) { *os << row.Name; }

class BuildTable : public ::testing::TestWithParam<BuildRow> {};

TEST_P(BuildTable, Row) {
    const BuildRow& row = GetParam();
    HardenedState state;
    SetState(state, row.Profile, row.Stage);
    // Compares the refusal as well as the kind, so a step refused with the wrong code fails the
    // row.
    const auto same = [](BuildStep a, BuildStep b) { return a.Kind == b.Kind && a.Refusal == b.Refusal; };
    EXPECT_TRUE(same(PlanDataBuild(state), row.Data));
    EXPECT_TRUE(same(PlanRequestBuild(state, row.Role), row.Request));
    EXPECT_TRUE(same(PlanUpdateBuild(state, row.Role), row.Update));
    // Sorvex_SrvDecECDHReqPackage's reception, in the same columns.
    const ReceptionStep buffers = PlanBufferReception(state);
    EXPECT_EQ(buffers.Refusal, row.Buffers.Refusal);
    // The expected handling is derived from the refusal alone; the Kind written in this column is
    // not compared. B(K::Refuse, k29) expects Refuse, a kOk entry expects Request.
    EXPECT_EQ(buffers.How, row.Buffers.Refusal == kOk ? H::Request : H::Refuse);
}

// A step that goes ahead needs only its kind; a refused one names its code.
constexpr BuildStep B(K kind, Result refusal = kOk) { return {kind, refusal}; }

// At Accepted the server can build the acceptance but no data yet. At Active, ActiveClient may
// still build a new offer, while its update and buffer reception are refused as replays. The row
// names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Profiles, BuildTable,
    ::testing::Values(
        BuildRow{"BaseClient", kProfileBase, S::None, kRoleClient, B(K::Data), B(K::Request), B(K::Update),
                 B(K::Request)},
        BuildRow{"OfferClient", kProfileOffer, S::None, kRoleClient, B(K::Data), B(K::OfferV2), B(K::Update),
                 B(K::Request)},
        BuildRow{"OfferServer", kProfileOffer, S::None, kRoleServer, B(K::Data), B(K::Request), B(K::Update),
                 B(K::Request)},
        BuildRow{"AcceptedServer", kProfileOffer, S::Accepted, kRoleServer, B(K::Refuse, k31), B(K::Request),
                 B(K::Acceptance), B(K::Refuse, k29)},
        BuildRow{"RequireClient", kProfileRequire, S::Offered, kRoleClient, B(K::Refuse, k31), B(K::OfferV2),
                 B(K::Refuse, k31), B(K::Refuse, k31)},
        BuildRow{"RequireAcceptedServer", kProfileRequire, S::Accepted, kRoleServer, B(K::Refuse, k31),
                 B(K::Request), B(K::Acceptance), B(K::Refuse, k29)},
        BuildRow{"ActiveClient", kProfileRequire, S::Active, kRoleClient, B(K::SealedData), B(K::OfferV2),
                 B(K::Refuse, k29), B(K::Refuse, k29)}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace sorvex_impl
