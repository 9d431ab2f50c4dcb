// SPDX-License-Identifier: Apache-2.0
// The crypto layer's primitives of the hardened profile on the backend
// built: ChaCha20-Poly1305, HKDF-SHA-256, SHA-256 and HMAC over parts,
// against published vectors and the independent reference, and the
// properties the sealed data path relies on.
#include "crypto/hmac_key.h"
#include "crypto/crypto.h"
#include "fixtures/hardened_answers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvex_impl {
namespace {

namespace fx = fixtures;
using crypto::kAeadTagSize;

// Runs the AEAD, HKDF, SHA-256 and HMAC functions on the answers held in the fixtures header and
// compares whole outputs. The AEAD tests get a keyed state from Keyed() and pass nonce, associated
// data and message with each call, so one state serves many seals and opens. The HKDF and HMAC
// tests are linked through the fixtures: the key derived from the master key in one is the key the
// other computes the offer MAC with. Byte arrays are copied into vectors where a test needs to
// change or compare them.
std::vector<std::uint8_t> V(Bytes b) { return {b.begin(), b.end()}; }

// EXPECT is used because ASSERT cannot return from a function that yields a value, so a failed key
// setup is recorded and the state is still handed back. The key comes as a bare pointer with no
// length, so it must point to a whole key.
crypto::AeadHandle Keyed(const std::uint8_t* key) {
    crypto::AeadHandle state;
    EXPECT_EQ(crypto::AeadSetKey(state, key), Sorvex_Ok);
    return state;
}

TEST(Aead, SealsTheRfc8439Vector) {
    auto state = Keyed(fx::kAeadRfcKey.data());
    // The ciphertext is as long as the plaintext, because the tag is written to a buffer of its
    // own.
    std::vector<std::uint8_t> out(fx::kAeadRfcPlaintext.size());
    std::array<std::uint8_t, kAeadTagSize> tag{};
    ASSERT_EQ(crypto::AeadSeal(*state, fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad), Bytes(fx::kAeadRfcPlaintext),
                               out.data(), tag.data()),
              Sorvex_Ok);
    EXPECT_EQ(out, V(fx::kAeadRfcCiphertext));
    EXPECT_EQ(tag, fx::kAeadRfcTag);
    // In place, and again on the same state (only the nonce is set per call).
    std::vector<std::uint8_t> buffer = V(fx::kAeadRfcPlaintext);
    ASSERT_EQ(crypto::AeadSeal(*state, fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad), Bytes(buffer), buffer.data(),
                               tag.data()),
              Sorvex_Ok);
    EXPECT_EQ(buffer, V(fx::kAeadRfcCiphertext));
    EXPECT_EQ(tag, fx::kAeadRfcTag);
}

TEST(Aead, OpensTheRfc8439Vector) {
    auto state = Keyed(fx::kAeadRfcKey.data());
    std::vector<std::uint8_t> out(fx::kAeadRfcCiphertext.size());
    // The second round opens the same package on the same state, so opening must not use the state
    // up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(crypto::AeadOpen(*state, fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad),
                                   Bytes(fx::kAeadRfcCiphertext), fx::kAeadRfcTag.data(), out.data()),
                  Sorvex_Ok);
        EXPECT_EQ(out, V(fx::kAeadRfcPlaintext));
    }
}

// Every bit of the associated data, the ciphertext, the tag, the key and
// the nonce is covered; a refusal leaves the state usable.
TEST(Aead, RefusesEveryFlippedBit) {
    // All five inputs share one type so that a single pointer to member can select which of them
    // to damage.
    struct Inputs {
        std::vector<std::uint8_t> key, nonce, aad, ciphertext, tag;
    };
    const Inputs good{V(fx::kAeadRfcKey), V(fx::kAeadRfcNonce), V(fx::kAeadRfcAad), V(fx::kAeadRfcCiphertext),
                      V(fx::kAeadRfcTag)};
    auto state = Keyed(good.key.data());
    std::vector<std::uint8_t> out(good.ciphertext.size());
    for (auto member : {&Inputs::key, &Inputs::nonce, &Inputs::aad, &Inputs::ciphertext, &Inputs::tag}) {
        // The byte is bit / 8 and the mask is 1 << (bit % 8): bit 13 flips 0x20 in byte 1.
        for (std::size_t bit = 0; bit < (good.*member).size() * 8; ++bit) {
            // A fresh copy each time keeps the damage to exactly one bit.
            Inputs bad = good;
            (bad.*member)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            // The key lives in the state and is not passed to AeadOpen, so a flipped key needs a
            // state of its own. For the other inputs the handle stays empty and the shared state
            // is used.
            auto other = member == &Inputs::key ? Keyed(bad.key.data()) : crypto::AeadHandle();
            crypto::AeadState& s = other ? *other : *state;
            EXPECT_EQ(crypto::AeadOpen(s, bad.nonce.data(), Bytes(bad.aad), Bytes(bad.ciphertext), bad.tag.data(),
                                       out.data()),
                      Sorvex_ErrTagMismatch)
                << "bit " << bit;
        }
    }
    // The shared state has by now refused every damaged nonce, associated data, ciphertext and
    // tag, and must still open the intact package.
    EXPECT_EQ(crypto::AeadOpen(*state, good.nonce.data(), Bytes(good.aad), Bytes(good.ciphertext), good.tag.data(),
                               out.data()),
              Sorvex_Ok);
}

// With no message there is nothing to write, so the output pointer may be null both ways. The tag
// is still computed and checked, as the flipped bit shows.
TEST(Aead, EmptyMessageAndEmptyAad) {
    auto state = Keyed(fx::kAeadRfcKey.data());
    std::array<std::uint8_t, kAeadTagSize> tag{};
    ASSERT_EQ(crypto::AeadSeal(*state, fx::kAeadRfcNonce.data(), Bytes(), Bytes(), nullptr, tag.data()), Sorvex_Ok);
    EXPECT_EQ(crypto::AeadOpen(*state, fx::kAeadRfcNonce.data(), Bytes(), Bytes(), tag.data(), nullptr), Sorvex_Ok);
    tag[0] ^= 1;
    EXPECT_EQ(crypto::AeadOpen(*state, fx::kAeadRfcNonce.data(), Bytes(), Bytes(), tag.data(), nullptr),
              Sorvex_ErrTagMismatch);
}

TEST(Hkdf, GivesTheRfc5869Output) {
    // The output length is given only by the size of the span, so the array takes its size from
    // the expected answer.
    std::array<std::uint8_t, fx::kHkdfRfcOkm.size()> okm{};
    ASSERT_EQ(crypto::HkdfSha256(Bytes(fx::kHkdfRfcSalt), Bytes(fx::kHkdfRfcIkm), Bytes(fx::kHkdfRfcInfo),
                                 MutableBytes(okm)),
              Sorvex_Ok);
    EXPECT_EQ(okm, fx::kHkdfRfcOkm);
}

TEST(Hkdf, AnEmptySaltIsTheProfilesAndTheReferences) {
    // The label is passed as the info input by its size(), 27 characters without a terminating
    // zero. A terminator included by mistake would derive a different key.
    constexpr std::string_view offer = "sorvex hardened 1 offer mac";
    Key key{};
    ASSERT_EQ(crypto::HkdfSha256(Bytes(), Bytes(fx::kMasterKey),
                                 Bytes(reinterpret_cast<const std::uint8_t*>(offer.data()), offer.size()),
                                 MutableBytes(key)),
              Sorvex_Ok);
    EXPECT_EQ(key, fx::kHardenedOfferMacKey);
}

TEST(Sha256, HashesInPartsAsWhole) {
    const Bytes request(fx::kHardenedOfferRequest);
    std::array<std::uint8_t, 32> whole{}, parts{};
    ASSERT_EQ(crypto::Sha256Of({request}, whole.data()), Sorvex_Ok);
    // The cut after 7 bytes falls inside a 64-byte hash block, and the empty part between the two
    // must add nothing.
    ASSERT_EQ(crypto::Sha256Of({request.first(7), Bytes(), request.subspan(7)}, parts.data()), Sorvex_Ok);
    EXPECT_EQ(whole, fx::kHardenedRequestHash);
    EXPECT_EQ(parts, fx::kHardenedRequestHash);
}

TEST(Hmac, PartsGiveTheMacOfTheConcatenation) {
    HmacKey hmac;
    ASSERT_EQ(HmacSetKey(hmac, Bytes(fx::kHardenedOfferMacKey)), Sorvex_Ok);
    const Bytes request(fx::kHardenedOfferRequest);
    std::array<std::uint8_t, kTagSize> mac{};
    // The offer MAC covers everything but its own field (21..52) and the base tag.
    ASSERT_EQ(HmacComputeParts(hmac, {request.first(21), request.subspan(53, request.size() - 53 - 32)}, mac.data()),
              Sorvex_Ok);
    EXPECT_EQ(mac, fx::kHardenedOfferMac);
}

} // namespace
} // namespace sorvex_impl
