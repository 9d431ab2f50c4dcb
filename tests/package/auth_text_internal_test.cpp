// SPDX-License-Identifier: Apache-2.0
// The authentication text against snprintf("%u%u") into 32 zero bytes, of
// which the first 8 count: every pair of values at the edges of a digit
// count, and pseudo-random pairs.
#include "package/auth_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace sorvex_impl {
namespace {

std::array<std::uint8_t, kAuthInputSize> Printed(std::uint32_t a, std::uint32_t b) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%u%u", a, b);
    std::array<std::uint8_t, kAuthInputSize> out;
    std::memcpy(out.data(), text, out.size());
    return out;
}

// 0, then both sides of every power of ten, and the largest value.
std::vector<std::uint32_t> EdgeValues() {
    std::vector<std::uint32_t> v{0, 1, 4294967294u, 4294967295u};
    for (std::uint32_t p = 10; p <= 1000000000u; p *= 10) {
        v.push_back(p - 1);
        v.push_back(p);
        v.push_back(p + 1);
        if (p == 1000000000u) break;
    }
    return v;
}

TEST(AuthenticationText, EveryPairOfEdgeValuesMatchesPrintf) {
    const auto edges = EdgeValues();
    for (std::uint32_t a : edges)
        for (std::uint32_t b : edges) ASSERT_EQ(AuthenticationInput(a, b), Printed(a, b)) << a << " " << b;
}

TEST(AuthenticationText, RandomPairsOfEveryLengthMatchPrintf) {
    std::uint32_t x = 0x9E3779B9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int i = 0; i < 100000; ++i) {
        // Shifted down by a random amount, so that every digit count comes up.
        const std::uint32_t a = next() >> (next() % 32);
        const std::uint32_t b = next() >> (next() % 32);
        ASSERT_EQ(AuthenticationInput(a, b), Printed(a, b)) << a << " " << b;
    }
}

TEST(AuthenticationText, KnownTexts) {
    const struct {
        std::uint32_t A, B;
        const char* Text;
    } cases[] = {
        {123, 45, "12345"},          {0, 0, "00"},           {9, 10, "910"},
        {1234567, 89, "12345678"},   {12345678, 9, "12345678"}, {4294967295u, 0, "42949672"},
        {0, 4294967295u, "04294967"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, kAuthInputSize> want{};
        std::memcpy(want.data(), c.Text, std::strlen(c.Text));
        EXPECT_EQ(AuthenticationInput(c.A, c.B), want) << c.Text;
    }
}

} // namespace
} // namespace sorvex_impl
