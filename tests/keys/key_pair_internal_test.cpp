// SPDX-License-Identifier: Apache-2.0
// What the KeyStore keeps of an installed own key pair: the public key's
// buffer, cleared past a shorter key, and the private key parsed, never
// its DER.
#include "fixtures/known_answers.h"
#include "keys/key_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvex_impl {
namespace {

// Looks into the KeyStore's own memory after SetOwnKeyPair, at things the exports do not show. One
// test installs a full-length key and then a shorter one, and checks the public key's buffer to
// its end. The other installs the fixture client pair and searches the whole store for its private
// scalar. The first test needs to find the store empty.
bool ZeroFrom(const std::array<std::uint8_t, kKeyBufferSize>& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                       [](std::uint8_t b) { return b == 0; });
}

bool Contains(const void* haystack, std::size_t size, const std::uint8_t* needle, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(haystack);
    return std::search(bytes, bytes + size, needle, needle + length) != bytes + size;
}

TEST(OwnKeyBuffers, StartEmptyAndAShorterKeyLeavesNothingOfTheLongerOne) {
    OwnKeyPair& own = Keys().Own;
    EXPECT_EQ(own.PublicKey, (std::array<std::uint8_t, kKeyBufferSize>{}));
    // Before any installation the private key already reports a parse error, the same state that
    // 40 bytes of 0x5A leave behind below.
    EXPECT_EQ(own.PrivateKey.State, Sorvex_ErrKeyParse);
    const std::vector<std::uint8_t> longKey(kKeyBufferSize, 0xC3);
    const std::vector<std::uint8_t> shortKey(40, 0x5A);
    ASSERT_EQ(SetOwnKeyPair(longKey.data(), kKeyBufferSize, longKey.data(), kKeyBufferSize), Sorvex_Ok);
    ASSERT_EQ(SetOwnKeyPair(shortKey.data(), 40, shortKey.data(), 40), Sorvex_Ok);
    EXPECT_TRUE(std::equal(shortKey.begin(), shortKey.end(), own.PublicKey.begin()));
    EXPECT_TRUE(ZeroFrom(own.PublicKey, 40));
    EXPECT_EQ(own.PrivateKey.State, Sorvex_ErrKeyParse);
}

TEST(OwnKeyBuffers, ThePrivateKeyDerIsNotKept) {
    const auto& der = fixtures::kClientPrivateKeyDer;
    ASSERT_EQ(SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), kPublicKeySize, der.data(),
                            static_cast<std::uint32_t>(der.size())),
              Sorvex_Ok);
    EXPECT_EQ(OwnPrivateKey().State, Sorvex_Ok);
    const auto& scalar = fixtures::kClientPrivateScalar;
    // The scalar is part of the DER, so searching for it alone would also find a kept DER.
    EXPECT_FALSE(Contains(&Keys(), sizeof(KeyStore), scalar.data(), scalar.size()));
}

} // namespace
} // namespace sorvex_impl
