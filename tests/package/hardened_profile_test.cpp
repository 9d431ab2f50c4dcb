// SPDX-License-Identifier: Apache-2.0
// The hardened profile through the exports: the two new functions, a
// handshake and data both ways at the sizes the header promises, and 31
// where require meets base.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

constexpr std::uint8_t kKeyId = 5;

TEST(ProfileExports, ArgumentChecks) {
    SessionPtr s = NewSession();
    // The 9 is a marker: it must still be there after the refused calls, which shows that they
    // wrote nothing.
    std::uint32_t active = 9;
    EXPECT_EQ(Sorvex_SetSessionProfile(nullptr, SORVEX_PROFILE_OFFER), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.get(), 4), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetSessionProfile(nullptr, &active), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetSessionProfile(s.get(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(active, 9u);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.get(), SORVEX_PROFILE_REQUIRE), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GetSessionProfile(s.get(), &active), Sorvex_Ok);
    // The setting alone does not count as active: require has been set, but without a handshake
    // the Session still reports 0.
    EXPECT_EQ(active, 0u);
}

// Payload and key id are the same for each handshake here, so only the two profiles vary between
// the tests.
ProfilePair Handshake(std::uint32_t clientProfile, std::uint32_t serverProfile) {
    return HandshakeWithProfiles(clientProfile, serverProfile, Pattern(1152), kKeyId);
}

std::uint32_t Active(Sorvex_Session s) {
    // If the export fails, the 9 is returned, which matches neither value the tests expect (0 or
    // 2).
    std::uint32_t active = 9;
    EXPECT_EQ(Sorvex_GetSessionProfile(s, &active), Sorvex_Ok);
    return active;
}

TEST(ProfileExports, HardenedHandshakeAndDataAtTheLargestSizes) {
    ProfilePair s = Handshake(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_OFFER);
    ASSERT_EQ(s.ClientCode, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 2u);
    EXPECT_EQ(Active(s.Server.get()), 2u);
    const ByteVector data = Pattern(SORVEX_DATA_MAX, 3);
    ByteVector package(data.size() + SORVEX_HARDENED_DATA_OVERHEAD);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHDataPackage(s.Client.get(), data.data(), SORVEX_DATA_MAX, package.data(), &length),
              Sorvex_Ok);
    // The overhead constant is an upper bound, so the package is cut to the reported length before
    // Receive takes its size from the vector.
    EXPECT_LE(length, package.size());
    package.resize(length);
    EXPECT_EQ(Receive(s.Server.get(), package).Body(), data);
    // The order matters: the first reception records the package in the replay window, and only
    // then is the same package refused.
    EXPECT_EQ(Receive(s.Server.get(), package).Code, Sorvex_ErrReplayedPackage);
}

TEST(ProfileExports, RequireRefusesABaseServer) {
    ProfilePair s = Handshake(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_BASE);
    EXPECT_EQ(s.ClientCode, Sorvex_ErrProfileRequired);
    // The client must not fall back to base after the refusal, so its active profile stays 0.
    EXPECT_EQ(Active(s.Client.get()), 0u);
}

} // namespace
} // namespace sorvex_impl::test
