// SPDX-License-Identifier: Apache-2.0
// The replay window on its own: which sequence numbers it admits, for a
// few window sizes around the word boundaries of its ring.
#include "session/packet_window.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace sorvex_impl {
namespace {

// What the window must do, written the plain way: accept a number once,
// refuse anything at or below highest - size.
struct ModelWindow {
    std::uint32_t Size;
    bool Empty = true;
    std::uint32_t Highest = 0;
    std::set<std::uint32_t> Seen;

    bool Offer(std::uint32_t s) {
        if (!Empty && s <= Highest && (Highest - s >= Size || Seen.count(s))) return false;
        if (Empty || s > Highest) Highest = s;
        Empty = false;
        Seen.insert(s);
        return true;
    }
};

class WindowSizes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WindowSizes, AgreesWithTheModel) {
    const std::uint32_t size = GetParam();
    PacketWindow window;
    ASSERT_TRUE(WindowAllocate(window, size));
    ModelWindow model{size};
    std::uint32_t x = 12345;
    std::uint32_t base = 2;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        // Mostly near the top, sometimes replays, sometimes far jumps.
        std::uint32_t s;
        switch (x % 8) {
        case 0: s = base + (x >> 8) % (3 * size + 130); base = s; break;
        case 1: s = base > (x >> 8) % (2 * size + 70) ? base - (x >> 8) % (2 * size + 70) : 0; break;
        case 2: s = base + 100000; base = s; break;
        default: s = base + (x >> 8) % 3; if (s > base) base = s; break;
        }
        const bool want = model.Offer(s);
        const bool got = WindowAllows(window, s);
        ASSERT_EQ(got, want) << "step " << i << " sequence " << s << " highest " << model.Highest;
        if (got) WindowAccept(window, s);
    }
    WindowRelease(window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowSizes, ::testing::Values(1u, 2u, 63u, 64u, 65u, 128u, 1000u, 65536u));

TEST(PacketWindow, DefaultSizeTableOfCases) {
    struct Step {
        std::uint32_t sequence;
        bool accepted;
    };
    // Window of 2: the highest and the one below it.
    const std::vector<Step> steps = {{2, true},  {2, false}, {4, true}, {3, true},  {3, false},
                                     {2, false}, {1, false}, {9, true}, {8, true},  {7, false},
                                     {0xFFFFFFFFu, true}, {0xFFFFFFFEu, true}, {10, false}};
    PacketWindow window;
    ASSERT_TRUE(WindowAllocate(window, 2));
    for (const Step& step : steps) {
        const bool got = WindowAllows(window, step.sequence);
        EXPECT_EQ(got, step.accepted) << step.sequence;
        if (got) WindowAccept(window, step.sequence);
    }
    WindowReset(window);
    EXPECT_TRUE(WindowAllows(window, 1));
    WindowRelease(window);
}

} // namespace
} // namespace sorvex_impl
