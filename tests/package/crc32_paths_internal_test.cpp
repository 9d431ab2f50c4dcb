// SPDX-License-Identifier: Apache-2.0
// Every CRC-32 path the CPU offers (the folds over 128-, 256- and 512-bit
// registers and slicing by eight), each forced in turn, against a bit-by-bit
// reference at every length up to 4096 bytes and every alignment within a
// 64-byte line.
#include "fixtures/known_answers.h"
#include "package/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sorvex_impl {
namespace {

struct PathCase {
    Crc32Path Path;
    const char* Name;
};
constexpr PathCase kPaths[] = {
    {Crc32Path::Sliced, "sliced"},
    {Crc32Path::Clmul128, "128-bit fold"},
    {Crc32Path::Vpclmul256, "256-bit fold"},
    {Crc32Path::Vpclmul512, "512-bit fold"},
};

// The CRC of every prefix of data, bit by bit from the polynomial alone
// (nothing shared with the library's tables): out[n] covers the first n bytes.
std::vector<std::uint32_t> PrefixCrcs(Bytes data) {
    std::vector<std::uint32_t> out{0};
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
        out.push_back(~reg);
    }
    return out;
}

std::vector<std::uint8_t> Noise(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = 0x2545F491u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

TEST(Crc32Paths, EveryAvailablePathMatchesTheReferenceAtEveryLengthAndAlignment) {
    constexpr std::size_t kLongest = 4096;
    constexpr std::size_t kAlignments = 64;
    const auto data = Noise(kLongest + kAlignments);
    std::string tested;
    for (const PathCase& c : kPaths) {
        if (!Crc32PathAvailable(c.Path)) continue;
        tested += tested.empty() ? c.Name : std::string(", ") + c.Name;
        for (std::size_t offset = 0; offset < kAlignments; ++offset) {
            const auto want = PrefixCrcs(Bytes(data.data() + offset, kLongest));
            for (std::size_t length = 0; length <= kLongest; ++length)
                ASSERT_EQ(Crc32On(c.Path, Bytes(data.data() + offset, length)), want[length])
                    << c.Name << ", offset " << offset << ", length " << length;
        }
    }
    // Which paths this CPU let the test reach, for the log.
    std::printf("CRC-32 paths tested: %s\n", tested.c_str());
    RecordProperty("crc32_paths", tested);
}

TEST(Crc32Paths, KnownValuesOnEveryAvailablePath) {
    for (const PathCase& c : kPaths) {
        if (!Crc32PathAvailable(c.Path)) continue;
        for (const auto& k : fixtures::kCrcCases) EXPECT_EQ(Crc32On(c.Path, k.data), k.crc) << c.Name << ": " << k.what;
    }
}

TEST(Crc32Paths, TheDefaultIsTheWidestAvailablePath) {
    const Crc32Path widest = Crc32WidestPath();
    ASSERT_TRUE(Crc32PathAvailable(widest));
    const auto data = Noise(3000);
    for (std::size_t length : {0u, 15u, 64u, 127u, 128u, 255u, 256u, 1200u, 3000u}) {
        const Bytes view(data.data(), length);
        EXPECT_EQ(Crc32(view), Crc32On(widest, view)) << length;
    }
    for (const PathCase& c : kPaths)
        if (c.Path == widest) std::printf("CRC-32 default path: %s\n", c.Name);
}

} // namespace
} // namespace sorvex_impl
