// SPDX-License-Identifier: Apache-2.0
// The tag check branches on nothing secret but its verdict. Under
// Valgrind's memcheck (tools/ci/valgrind.sh) the tag key and the received
// tag are marked undefined; memcheck then reports every branch and every
// memory address that depends on them. The steps are those a reception
// takes: the HMAC pad states from the key, the tag over the package, the
// comparison. Only the verdict is declared defined again, as the reception
// acts on it. (A plain memcmp here would be reported.)
#include "core/bytes.h"
#include "crypto/hmac_key.h"
#include "fixtures/known_answers.h"
#include "package/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SORVEX_HAVE_MEMCHECK 1
#endif
#endif

namespace sorvex_impl {
namespace {

#if defined(SORVEX_HAVE_MEMCHECK)

struct TagCase {
    const char* Name;
    std::size_t FlippedByte; // of the received tag; 32: none
    bool Equal;
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.Name;
}

class TagCheckConstantFlow : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagCheckConstantFlow, NoBranchOnTheKeyOrTheTags) {
    if (RUNNING_ON_VALGRIND == 0) GTEST_SKIP() << "meaningful under Valgrind only";
    const auto& package = fixtures::kDataHello;
    const Bytes fixed(package.data(), kHeaderSize);
    const Bytes body(package.data() + kHeaderSize, package.size() - kHeaderSize - kTagSize);
    Key key = fixtures::kMasterKey;
    std::array<std::uint8_t, kTagSize> received;
    std::memcpy(received.data(), package.data() + package.size() - kTagSize, kTagSize);
    if (GetParam().FlippedByte < kTagSize) received[GetParam().FlippedByte] ^= 0x01;

    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(received.data(), received.size());
    const unsigned before = VALGRIND_COUNT_ERRORS;

    HmacKey hmac;
    const bool keyed = HmacSetKey(hmac, Bytes(key)) == Sorvex_Ok;
    std::uint8_t tag[kTagSize];
    const Result computed = ComputePackageTag(hmac, fixed, body, tag);
    bool equal = EqualConstTime(tag, received.data(), kTagSize);
    VALGRIND_MAKE_MEM_DEFINED(&equal, sizeof equal);

    const unsigned after = VALGRIND_COUNT_ERRORS;
    EXPECT_EQ(after, before) << "memcheck saw a branch or address depend on the key or a tag";
    EXPECT_TRUE(keyed);
    EXPECT_EQ(computed, Sorvex_Ok);
    EXPECT_EQ(equal, GetParam().Equal);
}

INSTANTIATE_TEST_SUITE_P(Tags, TagCheckConstantFlow,
                         ::testing::Values(TagCase{"Equal", kTagSize, true}, TagCase{"FirstByteDiffers", 0, false},
                                           TagCase{"LastByteDiffers", kTagSize - 1, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

#endif

} // namespace
} // namespace sorvex_impl
