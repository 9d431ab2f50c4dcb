// SPDX-License-Identifier: Apache-2.0
// Constant flow: every comparison and range check on a secret branches on
// nothing but its verdict. Under Valgrind's memcheck the secrets of each
// row are marked undefined; memcheck then reports every branch and every
// memory address that depends on them. A row runs the steps the library
// takes (the tag or MAC computed from the key, then the comparison with
// the received one) and declares only the verdict defined again, as the
// library acts on it. Outside Valgrind the rows skip; ctest runs this
// program under Valgrind as well (constant_flow_check.cmake), together
// with the positive control, a deliberately variable-time comparison that
// memcheck must report: without it, a memcheck that saw nothing would
// pass every row.
#include "core/bytes.h"
#include "crypto/crypto.h"
#include "crypto/hmac_key.h"
#include "fixtures/hardened_answers.h"
#include "fixtures/known_answers.h"
#include "package/frame.h"
#include "package/hardened_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SORVEX_HAVE_MEMCHECK 1
#endif
#endif

namespace sorvex_impl {
namespace {

#if defined(SORVEX_HAVE_MEMCHECK)

namespace fx = fixtures;

template <typename T>
void Secret(T& object) {
    VALGRIND_MAKE_MEM_UNDEFINED(&object, sizeof object);
}
bool Verdict(bool equal) {
    VALGRIND_MAKE_MEM_DEFINED(&equal, sizeof equal);
    return equal;
}

// The received value of a row: the right one, or one with a bit flipped.
template <std::size_t N>
std::array<std::uint8_t, N> Received(const std::array<std::uint8_t, N>& right, bool differ) {
    std::array<std::uint8_t, N> r = right;
    if (differ) r[N - 1] ^= 0x01;
    return r;
}

// The base tag: HMAC pad states from the tag key, the tag over the
// package, the comparison with the received tag.
bool BaseTag(bool differ) {
    const auto& package = fx::kDataHello;
    Key key = fx::kMasterKey;
    std::array<std::uint8_t, kTagSize> right;
    std::memcpy(right.data(), package.data() + package.size() - kTagSize, kTagSize);
    auto received = Received(right, differ);
    Secret(key);
    Secret(received);
    HmacKey hmac;
    std::uint8_t tag[kTagSize];
    if (HmacSetKey(hmac, Bytes(key)) != Sorvex_Ok ||
        ComputePackageTag(hmac, Bytes(package.data(), kHeaderSize),
                          Bytes(package.data() + kHeaderSize, package.size() - kHeaderSize - kTagSize),
                          tag) != Sorvex_Ok)
        return false;
    return Verdict(EqualConstTime(tag, received.data(), kTagSize));
}

// The hardened data tag: ChaCha20 and Poly1305 under the direction key,
// then the comparison (AeadOpen's steps; sealing computes the same tag).
bool Poly1305Tag(bool differ) {
    Key key = fx::kAeadRfcKey;
    auto received = Received(fx::kAeadRfcTag, differ);
    Secret(key);
    Secret(received);
    crypto::AeadHandle state;
    std::array<std::uint8_t, fx::kAeadRfcPlaintext.size()> out;
    std::uint8_t tag[crypto::kAeadTagSize];
    if (crypto::AeadSetKey(state, key.data()) != Sorvex_Ok ||
        crypto::AeadSeal(*state, fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad), Bytes(fx::kAeadRfcPlaintext),
                         out.data(), tag) != Sorvex_Ok)
        return false;
    return Verdict(EqualConstTime(tag, received.data(), crypto::kAeadTagSize));
}

// The offer and acceptance MACs: the MAC key derived from the master key,
// the MAC over the package, the comparison.
bool HandshakeMacRow(std::string_view label, Bytes prefix, Bytes package, const std::array<std::uint8_t, 32>& right,
                     bool differ) {
    ByteReader reader(package);
    const auto header = ReadHeader(reader);
    const auto parts = header ? ReadPackageParts(reader, *header, header->BodyLength) : std::nullopt;
    if (!parts) return false;
    Key master = fx::kMasterKey;
    auto received = Received(right, differ);
    Secret(master);
    Secret(received);
    std::uint8_t mac[kHandshakeMacSize];
    if (HandshakeMac(master.data(), label, prefix, *parts, mac) != Sorvex_Ok) return false;
    return Verdict(EqualConstTime(mac, received.data(), kHandshakeMacSize));
}
bool OfferMac(bool differ) {
    return HandshakeMacRow(kLabelOffer, Bytes(), Bytes(fx::kHardenedOfferRequest), fx::kHardenedOfferMac, differ);
}
bool AcceptanceMac(bool differ) {
    return HandshakeMacRow(kLabelAcceptance, Bytes(fx::kHardenedRequestHash), Bytes(fx::kHardenedAcceptUpdate),
                           fx::kHardenedAcceptMac, differ);
}

// The private scalar's range check: in range, or n itself.
bool ScalarRange(bool differ) {
    crypto::Scalar scalar;
    static constexpr std::uint8_t kOrder[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                              0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    if (differ) std::memcpy(scalar.data(), kOrder, sizeof kOrder);
    else std::memcpy(scalar.data(), fx::kClientPrivateScalar.data(), scalar.size());
    Secret(scalar.Bytes);
    return Verdict(crypto::ScalarInRange(scalar));
}

// A Session's kept keys compared with the key of the package at hand (the
// tag key and the body key are re-keyed only when they differ), and the
// carried session key of an acceptance with the one the offer sent.
bool KeptKey(bool differ) {
    Key kept = fx::kSessionKey;
    auto given = Received(fx::kSessionKey, differ);
    Secret(kept);
    Secret(given);
    return Verdict(EqualConstTime(kept, given));
}

struct Row {
    const char* Name;
    bool (*Run)(bool differ);
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.Name; }

class ConstantFlow : public ::testing::TestWithParam<Row> {};

TEST_P(ConstantFlow, BranchesOnTheVerdictOnly) {
    if (RUNNING_ON_VALGRIND == 0) GTEST_SKIP() << "meaningful under Valgrind only";
    for (bool differ : {false, true}) {
        const unsigned before = VALGRIND_COUNT_ERRORS;
        const bool equal = GetParam().Run(differ);
        const unsigned after = VALGRIND_COUNT_ERRORS;
        EXPECT_EQ(after, before) << (differ ? "differing" : "equal")
                                 << ": memcheck saw a branch or address depend on a secret";
        EXPECT_EQ(equal, !differ);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConstantFlow,
                         ::testing::Values(Row{"BaseTag", BaseTag}, Row{"Poly1305Tag", Poly1305Tag},
                                           Row{"OfferMac", OfferMac}, Row{"AcceptanceMac", AcceptanceMac},
                                           Row{"ScalarRange", ScalarRange}, Row{"KeptKey", KeptKey}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The positive control, run only by constant_flow_check.cmake (memcheck's
// report makes the run fail, as it should): the base tag compared the way
// a careless receiver would, stopping at the first differing byte.
TEST(ConstantFlowControl, DISABLED_AnEarlyExitCompareIsReported) {
    ASSERT_NE(RUNNING_ON_VALGRIND, 0u) << "run under Valgrind";
    Key key = fx::kSessionKey;
    auto received = Received(fx::kSessionKey, true);
    Secret(key);
    Secret(received);
    const unsigned before = VALGRIND_COUNT_ERRORS;
    bool equal = true;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] != received[i]) {
            equal = false;
            break;
        }
    Verdict(equal);
    EXPECT_GT(VALGRIND_COUNT_ERRORS, before) << "memcheck did not see the compare branch on the secret";
}

#endif

} // namespace
} // namespace sorvex_impl
