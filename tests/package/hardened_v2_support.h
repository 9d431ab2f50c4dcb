// SPDX-License-Identifier: Apache-2.0
// Version 2 handshakes between a client and a server Session in one
// process, with the clock and the ephemeral keys fixed through the seams
// when a test needs the packages of the reference.
#pragma once

#include "core/clock.h"
#include "fixtures/hardened_v2_answers.h"
#include "package/hardened_support.h"
#include "package/hardened_v2_schedule.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {

// T of the fixtures, in nanoseconds.
inline constexpr std::uint64_t kFixtureTimestampNs = 1767225600000000000ull;

// The clock at the fixtures' T, before the freshness table exists (its
// floor is then T minus the restart margin), and both roles' keys.
inline void StartBothRolesAtFixtureTime() {
    SetFixedClockNs(kFixtureTimestampNs);
    StartBothRoles();
}

// The version the Session runs: 0, 1 or 2.
inline std::uint32_t RunningVersion(const Session& session) {
    std::uint32_t version = 9;
    EXPECT_EQ(GetSessionProfile(&session, &version), Sorvex_Ok);
    return version;
}

// The client's offer of the fixtures: e, the fixture payload and key id.
inline ByteVector BuildFixtureV2Offer(Session& client) {
    AsClient();
    QueueEphemeralScalar(fixtures::kHardenedV2ClientEphemeralScalar.data());
    ByteVector out(fixtures::kHardenedRequestPayload.size() + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    const Result r = EncodeRequestPackage(Context(), &client, kHardenedKeyId, fixtures::kMasterKey.data(),
                                          fixtures::kSessionKey.data(), fixtures::kHardenedRequestPayload.data(),
                                          static_cast<std::uint16_t>(fixtures::kHardenedRequestPayload.size()),
                                          out.data(), &length);
    EXPECT_EQ(r, Sorvex_Ok);
    out.resize(r == Sorvex_Ok ? length : 0);
    return out;
}

// The server's update with f of the fixtures.
inline Received BuildFixtureV2Answer(Session& server) {
    QueueEphemeralScalar(fixtures::kHardenedV2ServerEphemeralScalar.data());
    return BuildAnswer(server);
}

} // namespace sorvex_impl::test
