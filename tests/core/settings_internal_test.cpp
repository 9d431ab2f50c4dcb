// SPDX-License-Identifier: Apache-2.0
// The stored values of the two settings and the initial context.
#include "core/context.h"
#include "core/lifecycle.h"
#include "keys/key_store.h"

#include <gtest/gtest.h>

namespace sorvex_impl {
namespace {

// Checks settings by reading the fields of the context directly after each call. The tests share
// the one context that Context() returns, and values stay in it from test to test, so the initial
// values hold only while nothing in the process has changed them.
TEST(Settings, InitialContext) {
    LibraryContext& ctx = Context();
    EXPECT_EQ(ctx.UserType.load(), 0u);
    EXPECT_EQ(ctx.PacketWindowSize.load(), 2u);
    EXPECT_EQ(ctx.InitDone.load(), 0u);
    EXPECT_EQ(ctx.MasterKeyCacheCapacity.load(), 0u);
    EXPECT_EQ(&ctx, &Context());
}

TEST(Settings, PacketWindowSizeIsTwiceTheRequestClampedTo32Bits) {
    struct Case {
        std::uint32_t n;
        std::uint32_t want;
    };
    // A request of 0 counts as 1 and gives 2. 0x7FFFFFFF doubles to 0xFFFFFFFE, the largest even
    // 32-bit value; 0x80000000 would wrap to 0 when doubled, so it is held at that same limit.
    const Case cases[] = {{0, 2},           {1, 2},           {2, 4},          {5, 10},
                          {1000, 2000},     {0x7FFFFFFF, 0xFFFFFFFE}, {0x80000000u, 0xFFFFFFFE},
                          {0xFFFFFFFFu, 0xFFFFFFFE}};
    LibraryContext& ctx = Context();
    for (const Case& c : cases) {
        SetPacketWindowSize(ctx, c.n);
        EXPECT_EQ(ctx.PacketWindowSize.load(), c.want) << c.n;
    }
}

TEST(Settings, UserTypeIsStoredAsGiven) {
    LibraryContext& ctx = Context();
    for (std::uint32_t type : {1u, 7u, 0xFFFFFFFFu, 0u}) {
        SetUserType(ctx, type);
        EXPECT_EQ(ctx.UserType.load(), type);
    }
}

// Finalising resets InitDone alone among these four fields; the window stays at 16, twice the 8
// requested.
TEST(Settings, FiniKeepsSettingsAndCapacity) {
    LibraryContext& ctx = Context();
    ASSERT_EQ(InitLib(ctx, 17), Sorvex_Ok);
    EXPECT_EQ(ctx.InitDone.load(), 1u);
    SetUserType(ctx, 1);
    SetPacketWindowSize(ctx, 8);
    ASSERT_EQ(FiniLib(ctx), Sorvex_Ok);
    EXPECT_EQ(ctx.InitDone.load(), 0u);
    EXPECT_EQ(ctx.UserType.load(), 1u);
    EXPECT_EQ(ctx.PacketWindowSize.load(), 16u);
    EXPECT_EQ(ctx.MasterKeyCacheCapacity.load(), 17u);
}

} // namespace
} // namespace sorvex_impl
