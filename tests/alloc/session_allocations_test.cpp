// SPDX-License-Identifier: Apache-2.0
// What a Session costs the allocator: a server that makes one per
// connection pays it in every handshake, so a Session holds its record and
// its replay window, and its body cipher and tag state come with the first
// data package that needs them.
#include "alloc/failing_allocator.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

constexpr std::uint64_t kMostPerSession = 2;

TEST(SessionAllocations, ASessionTakesAtMostTwoAllocationsWhateverItsWindow) {
    // 1 gives the default window of 2 bits, 32768 the largest of 65536.
    for (std::uint32_t n : {1u, 32768u}) {
        Sorvex_SetPacketWindowSize(n);
        SessionPtr warm(Sorvex_CreateSession()); // the library's own state, on the first call
        ASSERT_NE(warm, nullptr);
        StartCountingAllocations(0);
        SessionPtr s(Sorvex_CreateSession());
        const AllocationCount count = StopCountingAllocations();
        ASSERT_NE(s, nullptr);
        EXPECT_LE(count.Allocations, kMostPerSession) << "window size " << n;
    }
}

} // namespace
} // namespace sorvex_impl::test
