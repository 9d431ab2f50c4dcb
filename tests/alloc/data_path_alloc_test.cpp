// SPDX-License-Identifier: Apache-2.0
// The data path allocates nothing: once a Session has sealed and opened a
// package, each further seal and each further open makes no allocation,
// the library's and its crypto dependency's alike, on both profiles, at
// both ends of the size range.
#include "alloc/failing_allocator.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvex_impl::test {
namespace {

// A hardened pair through the handshake.
ProfilePair HardenedSides() {
    ProfilePair s = HandshakeWithProfiles(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_REQUIRE, ByteVector{1});
    EXPECT_EQ(s.ClientCode, Sorvex_Ok);
    return s;
}

struct Counted {
    std::uint64_t Seal = 0;
    std::uint64_t Open = 0;
};

// Allocations of the third seal and the third open of size bytes (the
// first two set up the Sessions' states).
Counted CountDataPath(Sorvex_Session from, Sorvex_Session to, std::size_t size) {
    const ByteVector data = Pattern(size, 3);
    ByteVector package(size + SORVEX_HARDENED_DATA_OVERHEAD + SORVEX_DATA_OVERHEAD);
    ByteVector body(SORVEX_DATA_MAX);
    Counted counted;
    for (int round = 0; round < 3; ++round) {
        std::uint32_t length = 0, bodyLength = 0;
        StartCountingAllocations(0);
        const std::uint32_t sealed = Sorvex_EncECDHDataPackage(from, data.data(), static_cast<std::uint16_t>(size),
                                                               package.data(), &length);
        counted.Seal = StopCountingAllocations().Allocations;
        StartCountingAllocations(0);
        const std::uint32_t opened = Sorvex_DecECDHPackage(to, package.data(), length, body.data(), &bodyLength);
        counted.Open = StopCountingAllocations().Allocations;
        EXPECT_EQ(sealed, Sorvex_Ok);
        EXPECT_EQ(opened, Sorvex_Ok);
        EXPECT_EQ(ByteVector(body.begin(), body.begin() + bodyLength), data);
    }
    return counted;
}

TEST(DataPathAllocations, NoneOnceTheSessionsAreSetUp) {
    struct Case {
        std::string Name;
        SessionPtr From, To;
    };
    std::vector<Case> cases;
    cases.push_back({"base", FixtureDataSession(), FixtureDataSession()});
    cases.push_back({"base verified with the session key", FixtureDataSession(true), FixtureDataSession(true)});
    ProfilePair hardened = HardenedSides();
    cases.push_back({"hardened", std::move(hardened.Client), std::move(hardened.Server)});
    for (const Case& c : cases)
        for (std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{1200}}) {
            const Counted counted = CountDataPath(c.From.get(), c.To.get(), size);
            EXPECT_EQ(counted.Seal, 0u) << c.Name << ", " << size << " B: allocations per seal";
            EXPECT_EQ(counted.Open, 0u) << c.Name << ", " << size << " B: allocations per open";
            std::printf("data path %s, %zu B: %llu allocations per seal, %llu per open\n", c.Name.c_str(), size,
                        static_cast<unsigned long long>(counted.Seal), static_cast<unsigned long long>(counted.Open));
        }
}

} // namespace
} // namespace sorvex_impl::test
