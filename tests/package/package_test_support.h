// Helpers shared by the package tests that go through the exports: exactly
// sized heap copies (so that AddressSanitizer sees any access past an end),
// a reception that records whether the outputs were touched, sealing, and
// Sessions that hold the keys of the known-answer fixtures.
#pragma once

#include "fixtures/known_answers.h"
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace sorvex::test {

template <std::size_t N>
ByteVector Vec(const std::array<std::uint8_t, N>& a) {
    return ByteVector(a.begin(), a.end());
}

// Exactly n bytes on the heap. new[] of 0 bytes still gives a distinct,
// non-null pointer, so an empty buffer is not mistaken for an absent one.
class HeapBytes {
public:
    explicit HeapBytes(std::size_t n, std::uint8_t fill = 0) : bytes_(new std::uint8_t[n]), size_(n) {
        std::fill_n(bytes_.get(), n, fill);
    }
    HeapBytes(const std::uint8_t* data, std::size_t n) : bytes_(new std::uint8_t[n]), size_(n) {
        std::copy_n(data, n, bytes_.get());
    }
    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    ByteVector ToVector() const { return ByteVector(bytes_.get(), bytes_.get() + size_); }
    bool AllEqual(std::uint8_t value) const {
        return std::all_of(bytes_.get(), bytes_.get() + size_, [value](std::uint8_t b) { return b == value; });
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

inline constexpr std::uint8_t kSentinel = 0xA5;
inline constexpr std::uint32_t kUntouchedLength = 0xDEADBEEF;

// The outcome of one Sorvex_DecECDHPackage call.
struct Received {
    std::uint32_t Code = 0;
    std::uint32_t OutLength = kUntouchedLength;
    ByteVector Out;          // the whole out buffer after the call
    bool OutUntouched = false;

    ByteVector Body() const {
        return ByteVector(Out.begin(), Out.begin() + std::min<std::size_t>(OutLength, Out.size()));
    }
    bool Untouched() const { return OutUntouched && OutLength == kUntouchedLength; }
};

// The body length a header announces, 0 when the input does not hold it.
inline std::size_t AnnouncedBodyLength(const std::uint8_t* package, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t e = package[2];
    if (size < e + 5) return 0;
    return std::size_t{package[3 + e]} << 8 | package[4 + e];
}

// Hands the bytes to Sorvex_DecECDHPackage from an exactly sized heap copy,
// with an out buffer exactly as large as the body the header announces.
inline Received Receive(Sorvex_Session session, const std::uint8_t* package, std::size_t size) {
    HeapBytes in(package, size);
    HeapBytes out(AnnouncedBodyLength(package, size), kSentinel);
    Received r;
    r.Code = Sorvex_DecECDHPackage(session, in.data(), static_cast<std::uint32_t>(size), out.data(), &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    return r;
}

inline Received Receive(Sorvex_Session session, const ByteVector& package) {
    return Receive(session, package.data(), package.size());
}

// Seals data into a data package; fails the test unless that succeeds.
inline ByteVector Seal(Sorvex_Session session, const ByteVector& data) {
    ByteVector package(data.size() + SORVEX_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHDataPackage(session, data.data(), static_cast<std::uint32_t>(data.size()),
                                        package.data(), &length),
              Sorvex_Ok);
    EXPECT_EQ(length, package.size());
    return package;
}

// A Session with the fixtures' data package keys: session key kSessionKey
// and a key pair whose master key is kMasterKey.
inline SessionPtr FixtureDataSession(bool verifyWithSessionKey = false) {
    SessionPtr session = NewSession();
    EXPECT_EQ(Sorvex_SetSessionEncKey(session.get(), fixtures::kSessionKey.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetKeyPairForSession(session.get(), fixtures::kRequestKeyId,
                                          fixtures::kClientPublicKeyDer.data(), fixtures::kMasterKey.data()),
              Sorvex_Ok);
    if (verifyWithSessionKey) EXPECT_EQ(Sorvex_EnableVerifyUseSessionKey(session.get()), Sorvex_Ok);
    return session;
}

// The master key and session key a Session holds, read back the only way
// the exports allow: a fresh data package sealed on it must equal kDataHello
// exactly when they are kMasterKey and kSessionKey (the tag is keyed with the
// master key unless the Session verifies with the session key). Works only
// on a Session that has sent no data package yet.
inline bool HoldsFixtureKeys(Sorvex_Session session) {
    return Seal(session, Vec(fixtures::kDataPayloadHello)) == Vec(fixtures::kDataHello);
}

// A server ready for the fixture requests: generator seeded, server role,
// the fixture server key pair under each key id given.
inline void StartFixtureServer(std::uint8_t cacheCapacity, std::initializer_list<std::uint32_t> keyIds) {
    ASSERT_EQ(Sorvex_InitLib(cacheCapacity), Sorvex_Ok);
    Sorvex_SetUserType(1);
    for (std::uint32_t id : keyIds) InstallServerKeyPair(id, FixtureServerKeyPair());
}

// A client ready for the fixture answers: generator seeded, client role,
// the fixture client key pair as own key pair.
inline void StartFixtureClient(std::uint8_t cacheCapacity) {
    ASSERT_EQ(Sorvex_InitLib(cacheCapacity), Sorvex_Ok);
    Sorvex_SetUserType(0);
    InstallOwnKeyPair(FixtureClientKeyPair());
}

} // namespace sorvex::test
