// SPDX-License-Identifier: Apache-2.0
// The own key pair's buffers after installations of different lengths.
#include "core/context.h"
#include "keys/key_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sorvex_impl {
namespace {

bool ZeroFrom(const std::array<std::uint8_t, kKeyBufferSize>& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                       [](std::uint8_t b) { return b == 0; });
}

TEST(OwnKeyBuffers, AShorterKeyLeavesNothingOfTheLongerOne) {
    LibraryContext& ctx = Context();
    const std::vector<std::uint8_t> longKey(kKeyBufferSize, 0xC3);
    const std::vector<std::uint8_t> shortKey(40, 0x5A);
    ASSERT_EQ(SetOwnKeyPair(ctx, longKey.data(), kKeyBufferSize, longKey.data(), kKeyBufferSize), Sorvex_Ok);
    ASSERT_EQ(SetOwnKeyPair(ctx, shortKey.data(), 40, shortKey.data(), 40), Sorvex_Ok);
    EXPECT_TRUE(std::equal(shortKey.begin(), shortKey.end(), ctx.OwnPRKey.begin()));
    EXPECT_TRUE(ZeroFrom(ctx.OwnPRKey, 40));
    EXPECT_TRUE(ZeroFrom(ctx.OwnPBKey, 40));
}

} // namespace
} // namespace sorvex_impl
