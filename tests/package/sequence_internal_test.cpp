// SPDX-License-Identifier: Apache-2.0
// The end of a Session's sequence numbers: 0xFFFFFFFF is the last one a
// data package carries; wrapping to 0 would reuse a body nonce under the
// same session key, so the next package is refused.
#include "package/package.h"
#include "package/internal_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

struct Sealed {
    Result Code;
    std::uint32_t Length = kUntouchedLength;
    HeapBytes Package{kMaxDataLength + kDataOverhead, kSentinel};
};

Sealed SealOn(Session& session, const ByteVector& data, std::uint32_t length) {
    Sealed s;
    s.Code = EncodeDataPackage(&session, data.data(), length, s.Package.data(), &s.Length);
    return s;
}

TEST(SequenceExhaustion, LastNumberIsUsedThenRefused) {
    auto sender = FixtureDataSession();
    auto receiver = FixtureDataSession();
    const ByteVector hello = Vec(fx::kDataPayloadHello);
    sender->SendSequence = 0xFFFFFFFE;

    const Sealed last = SealOn(*sender, hello, 5);
    ASSERT_EQ(last.Code, Sorvex_Ok);
    const ByteVector lastBytes(last.Package.data(), last.Package.data() + last.Length);
    EXPECT_EQ(ToHex(lastBytes.data() + 7, 4), "ffffffff");
    EXPECT_EQ(sender->SendSequence, 0xFFFFFFFFu);
    const Received r = Receive(*receiver, lastBytes);
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), hello);

    struct Case {
        const char* what;
        std::uint32_t length;
        Result want;
    };
    // The argument checks still come first; then the exhaustion.
    const Case cases[] = {
        {"no data", 0, Sorvex_ErrInvalidParam},
        {"too long", 1201, Sorvex_ErrDataTooLong},
        {"one byte", 1, Sorvex_ErrSequenceExhausted},
        {"again", 5, Sorvex_ErrSequenceExhausted},
    };
    const ByteVector data(1201, 0x11);
    for (const Case& c : cases) {
        const Sealed next = SealOn(*sender, data, c.length);
        EXPECT_EQ(next.Code, c.want) << c.what;
        EXPECT_EQ(next.Length, kUntouchedLength) << c.what;
        EXPECT_TRUE(next.Package.AllEqual(kSentinel)) << c.what;
        EXPECT_EQ(sender->SendSequence, 0xFFFFFFFFu) << c.what;
    }

    // A new session key does not reopen the numbers: only a new Session does.
    ASSERT_EQ(SetSessionEncKey(sender.get(), fx::kMasterKey.data()), Sorvex_Ok);
    EXPECT_EQ(SealOn(*sender, hello, 5).Code, Sorvex_ErrSequenceExhausted);
}

} // namespace
} // namespace sorvex_impl::test
