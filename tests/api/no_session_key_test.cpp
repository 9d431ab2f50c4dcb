// SPDX-License-Identifier: Apache-2.0
// A Session whose session key was never set neither seals nor opens data
// packages: its all-zero keys are known to everyone.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace sorvex_impl::test {
namespace {

const ByteVector kSecret = {'s', 'e', 'c', 'r', 'e', 't'};

std::uint32_t SealInto(Sorvex_Session s, ByteVector& package) {
    package.assign(kSecret.size() + SORVEX_DATA_OVERHEAD, 0xEE);
    std::uint32_t length = 0;
    return Sorvex_EncECDHDataPackage(s, kSecret.data(), static_cast<std::uint32_t>(kSecret.size()), package.data(),
                                     &length);
}

std::uint32_t Open(Sorvex_Session s, const ByteVector& package) {
    std::uint8_t out[SORVEX_RECEIVED_BODY_MAX];
    std::uint32_t length = 0;
    return Sorvex_DecECDHPackage(s, package.data(), static_cast<std::uint32_t>(package.size()), out, &length);
}

TEST(NoSessionKey, FreshSessionsNeitherSealNorOpen) {
    auto sender = NewSession();
    ByteVector package;
    EXPECT_EQ(SealInto(sender.get(), package), Sorvex_ErrNoSessionKey);
    EXPECT_EQ(package, ByteVector(package.size(), 0xEE)) << "nothing written";

    // What an all-zero Session would have sealed, opened on a fresh one.
    const KeyBytes zero{};
    ASSERT_EQ(Sorvex_SetSessionEncKey(sender.get(), zero.data()), Sorvex_Ok);
    ASSERT_EQ(SealInto(sender.get(), package), Sorvex_Ok);
    auto receiver = NewSession();
    EXPECT_EQ(Open(receiver.get(), package), Sorvex_ErrNoSessionKey);
    // Checked before the tag: a forged tag gives the same answer.
    ByteVector forged = package;
    forged.back() ^= 1;
    EXPECT_EQ(Open(receiver.get(), forged), Sorvex_ErrNoSessionKey);
    // An explicit key of zeros set by the host counts as set.
    ASSERT_EQ(Sorvex_SetSessionEncKey(receiver.get(), zero.data()), Sorvex_Ok);
    EXPECT_EQ(Open(receiver.get(), package), Sorvex_Ok);
    // The argument and length checks still come first.
    EXPECT_EQ(Sorvex_EncECDHDataPackage(NewSession().get(), kSecret.data(), 1201, package.data(), nullptr),
              Sorvex_ErrInvalidParam);
    std::uint32_t length = 0;
    std::vector<std::uint8_t> big(1201 + SORVEX_DATA_OVERHEAD);
    EXPECT_EQ(Sorvex_EncECDHDataPackage(NewSession().get(), big.data(), 1201, big.data(), &length),
              Sorvex_ErrDataTooLong);
}

TEST(NoSessionKey, AHandshakeOrARequestBuildSetsIt) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    EstablishedPair pair = Establish();
    // Both ends of a handshake seal and open.
    EXPECT_EQ(SealAndOpen(pair.ClientSession.get(), pair.ServerSession.get(), kSecret), kSecret);
    EXPECT_EQ(SealAndOpen(pair.ServerSession.get(), pair.ClientSession.get(), kSecret), kSecret);

    // A request build alone gives the client its session key.
    auto builder = NewSession();
    const KeyBytes master = FilledKey(0x31), sessionKey = FilledKey(0x32);
    ByteVector request(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHReqPackage(builder.get(), EstablishedPair::KeyId, master.data(), sessionKey.data(),
                                       nullptr, 0, request.data(), &length),
              Sorvex_Ok);
    ByteVector package;
    EXPECT_EQ(SealInto(builder.get(), package), Sorvex_Ok);

    // A refused request leaves a fresh Session without one.
    auto refused = NewSession();
    request.back() ^= 1;
    Sorvex_SetUserType(1);
    std::uint8_t body[SORVEX_RECEIVED_BODY_MAX];
    EXPECT_EQ(Sorvex_DecECDHPackage(refused.get(), request.data(), static_cast<std::uint32_t>(request.size()), body,
                                    &length),
              Sorvex_ErrTagMismatch);
    EXPECT_EQ(SealInto(refused.get(), package), Sorvex_ErrNoSessionKey);
}

} // namespace
} // namespace sorvex_impl::test
