// SPDX-License-Identifier: Apache-2.0
// Hardened pairs on many threads at once, one pair per thread: the data
// path shares nothing between Sessions (the backend's algorithms are
// fetched once for the process, under its lock).
#include "package/hardened_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvex_impl::test {
namespace {

// Handshakes run one after another on the main thread; only sealing and opening run concurrently,
// and a failed package is counted rather than asserted inside its thread.
TEST(HardenedThreads, PairsOnTheirOwnThreadsSealAndOpen) {
    StartBothRoles();
    constexpr int kThreads = 8;
    constexpr int kPackages = 200;
    std::vector<Pair> pairs;
    for (int i = 0; i < kThreads; ++i) pairs.push_back(Establish());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread keeps a reference into pairs, so the vector must be full before the first
        // thread starts: growing it would move the elements. i is copied because the loop goes on
        // changing it.
        threads.emplace_back([&pair = pairs[static_cast<std::size_t>(i)], &failures, i] {
            for (int n = 0; n < kPackages; ++n) {
                // Lengths stay within 1 to 1200, so no package is empty and out always fits: n =
                // 33 with i = 0 gives 1221 % 1200 + 1 = 22.
                const ByteVector data = Pattern(static_cast<std::size_t>(1 + (n * 37 + i) % 1200),
                                                static_cast<std::uint8_t>(n));
                // Even n goes client to server and odd n back, 100 packages each way.
                Session& from = n % 2 == 0 ? *pair.Client : *pair.Server;
                Session& to = n % 2 == 0 ? *pair.Server : *pair.Client;
                ByteVector package(data.size() + SORVEX_HARDENED_DATA_OVERHEAD);
                std::uint32_t length = 0;
                std::uint8_t out[1200];
                std::uint32_t outLength = 0;
                // The order matters: a failed seal skips the opening, and the sizes must agree
                // before the bytes are compared.
                if (EncodeDataPackage(&from, data.data(), static_cast<std::uint32_t>(data.size()),
                                          package.data(), &length) != Sorvex_Ok ||
                    DecodePackage(Context(), &to, package.data(), length, out, &outLength) != Sorvex_Ok ||
                    outLength != data.size() || !std::equal(data.begin(), data.end(), out))
                    ++failures;
            }
        });
    }
    // Joining first makes the count final and keeps pairs and failures alive while threads use
    // them.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace sorvex_impl::test
