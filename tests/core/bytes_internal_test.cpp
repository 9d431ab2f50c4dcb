// SPDX-License-Identifier: Apache-2.0
// The bounds-checked reader and the constant-time comparison.
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <limits>

namespace sorvex_impl {
namespace {

TEST(ByteReader, ReadsBigEndianAndStopsAtTheEnd) {
    const std::uint8_t input[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteReader r{Bytes(input)};
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16be(), 0x0203);
    EXPECT_EQ(r.u32be(), 0x04050607u);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.u8());
    EXPECT_FALSE(r.take(1));
    EXPECT_TRUE(r.take(0));
}

TEST(ByteReader, AReadThatDoesNotFitLeavesTheCursor) {
    const std::uint8_t input[] = {1, 2, 3};
    ByteReader r{Bytes(input)};
    ASSERT_TRUE(r.skip(1));
    EXPECT_FALSE(r.u32be());
    EXPECT_FALSE(r.take(3));
    EXPECT_FALSE(r.take(std::numeric_limits<std::size_t>::max())); // no overflow in the check
    EXPECT_EQ(r.position(), 1u);
    EXPECT_EQ(r.u16be(), 0x0203);
}

TEST(ByteReader, EmptyInput) {
    ByteReader r{Bytes()};
    EXPECT_FALSE(r.u8());
    EXPECT_FALSE(r.u16be());
    EXPECT_FALSE(r.array<4>());
}

TEST(EqualConstTime, ComparesEveryByte) {
    std::uint8_t a[32] = {}, b[32] = {};
    EXPECT_TRUE(EqualConstTime(a, b, 32));
    for (std::size_t i = 0; i < 32; ++i) {
        b[i] = 0x80;
        EXPECT_FALSE(EqualConstTime(a, b, 32)) << i;
        b[i] = 0;
    }
    EXPECT_TRUE(EqualConstTime(a, b, 0));
}

TEST(ByteWriter, WritesInOrderAndReservesFieldsForLater) {
    std::uint8_t out[12];
    std::memset(out, 0xEE, sizeof out);
    ByteWriter w{MutableBytes(out)};
    w.u8(0x24);
    w.u16be(0x0102);
    const MutableBytes later = w.reserve(2);
    w.u32be(0x03040506);
    const std::uint8_t tail[] = {7, 8, 9};
    w.put(Bytes(tail));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.remaining(), 0u);
    EXPECT_EQ(w.written().size(), 12u);
    ASSERT_EQ(later.size(), 2u);
    later[0] = 0xA;
    later[1] = 0xB;
    const std::uint8_t want[] = {0x24, 1, 2, 0xA, 0xB, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}

TEST(ByteWriter, AWriteThatDoesNotFitWritesNothingAndFailsTheRest) {
    for (std::size_t room = 0; room < 4; ++room) {
        std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ByteWriter w{MutableBytes(out, room)};
        w.u32be(0x01020304);
        EXPECT_FALSE(w.ok()) << room;
        EXPECT_EQ(w.position(), 0u);
        EXPECT_TRUE(w.reserve(0).empty());
        w.u8(1);
        EXPECT_EQ(w.position(), 0u);
        for (std::uint8_t b : out) EXPECT_EQ(b, 0xEE) << room;
    }
}

TEST(Secret, IsWipedWhenItDies) {
    alignas(Secret<16>) unsigned char storage[sizeof(Secret<16>)];
    auto* s = new (storage) Secret<16>();
    s->Bytes.fill(0xAB);
    s->~Secret();
    for (unsigned char c : storage) EXPECT_EQ(c, 0);
}

} // namespace
} // namespace sorvex_impl
