// SPDX-License-Identifier: Apache-2.0
// Received packages that were changed or cut short: which code each region
// of each package type gives, which changes the tag lets through, and that
// every truncation is refused without a read past its end (each prefix is
// handed over in a heap buffer of exactly its size, so AddressSanitizer
// reports any over-read).
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// One kind of package, and how a receiver of it is set up.
struct Target {
    const char* name;
    ByteVector package;
    ByteVector payload;
    std::function<SessionPtr()> receiver;
};

// Data packages open on a Session holding the fixture keys; requests on a
// server, the update answer on a client. The cache is on so that the master
// key is derived once per test, not once per case; a refused package saves
// nothing in it, so the client's holds the fixture key from the start.
Target DataTarget() {
    return {"data package", Vec(fx::kDataHello), Vec(fx::kDataPayloadHello), [] { return FixtureDataSession(); }};
}
Target RequestTarget() {
    StartFixtureServer(8, {fx::kRequestKeyId, fx::kUpdateKeyId});
    return {"request", Vec(fx::kRequest300), Vec(fx::kRequestPayload300), [] { return NewSession(); }};
}
Target UpdateTarget() {
    StartFixtureClient(8);
    EXPECT_EQ(Sorvex_SaveMTKey(fx::kServerPublicKeyDer.data(), fx::kMasterKey.data()), Sorvex_Ok);
    return {"update answer", Vec(fx::kRequestUpdate), {}, [] { return NewSession(); }};
}

enum class Op { Xor, Set };

struct Change {
    const char* region;
    std::size_t first;
    std::size_t last;
    Op op;
    std::uint8_t value;
    std::uint32_t want;
};

ByteVector Apply(ByteVector p, std::size_t offset, Op op, std::uint8_t value) {
    p.at(offset) = op == Op::Xor ? static_cast<std::uint8_t>(p[offset] ^ value) : value;
    return p;
}

// Hands the package with each listed change to a new receiver and checks
// the code; a refusal, or a package of an unknown type, leaves the outputs
// untouched.
void ExpectCodes(const Target& target, std::initializer_list<Change> changes) {
    for (const Change& c : changes) {
        for (std::size_t i = c.first; i <= c.last; ++i) {
            SCOPED_TRACE(::testing::Message() << target.name << ", " << c.region << ", byte " << i);
            const ByteVector changed = Apply(target.package, i, c.op, c.value);
            auto session = target.receiver();
            const Received r = Receive(session.get(), changed);
            ASSERT_EQ(r.Code, c.want);
            if (c.want != Sorvex_Ok || (changed[1] != 1 && changed[1] != 2)) EXPECT_TRUE(r.Untouched());
        }
    }
}

// The region table of a package type names every byte once.
void ExpectRegionsCoverThePackage(const Target& target, std::initializer_list<Change> regions) {
    std::vector<int> count(target.package.size());
    for (const Change& c : regions)
        for (std::size_t i = c.first; i <= c.last; ++i) ++count.at(i);
    for (std::size_t i = 0; i < count.size(); ++i) EXPECT_EQ(count[i], 1) << target.name << " byte " << i;
}

void ExpectRegions(const Target& target, std::initializer_list<Change> regions) {
    ExpectRegionsCoverThePackage(target, regions);
    ExpectCodes(target, regions);
}

// No single-byte change anywhere in the fixed part (the bytes in front of
// the body) gets a package decoded: every other value of every such byte is
// refused, or names a type that is not decoded at all.
void ExpectNoFixedPartChangeDecodes(const Target& target, std::size_t fixedLength) {
    for (std::size_t i = 0; i < fixedLength; ++i) {
        for (int v = 0; v < 256; ++v) {
            if (v == target.package[i]) continue;
            const ByteVector changed = Apply(target.package, i, Op::Set, static_cast<std::uint8_t>(v));
            auto session = target.receiver();
            const Received r = Receive(session.get(), changed);
            ASSERT_TRUE(r.Code != Sorvex_Ok || r.Untouched())
                << target.name << ": byte " << i << " set to " << v << " was decoded";
        }
    }
}

// The HMAC input is the first 8 characters of the decimal text "%u%u" of
// the two CRCs. Whenever the CRC of the fixed part has 8 or more digits (all
// but 10^7 of its 2^32 values, so more than 99.7% of packages) the CRC of
// the body does not enter the tag at all: the body of such a package is not
// authenticated, and a changed body byte decrypts to a plaintext with the
// same bit changed. The fixtures are such packages.
void ExpectBodyUnauthenticated(const Target& target, std::size_t bodyStart) {
    for (std::size_t i = bodyStart; i < bodyStart + target.payload.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << target.name << ", body byte " << i);
        auto session = target.receiver();
        const Received r = Receive(session.get(), Apply(target.package, i, Op::Xor, 0x40));
        ASSERT_EQ(r.Code, Sorvex_Ok) << "a changed body byte is accepted";
        ByteVector want = target.payload;
        want[i - bodyStart] ^= 0x40;
        ASSERT_EQ(r.Body(), want) << "and flips the same plaintext bit";
    }
}

TEST(Tamper, FixturesHaveFixedPartCrcsOfEightOrMoreDigits) {
    for (std::uint32_t crc : {fx::kDataHelloTrace.first_crc, fx::kRequest300Trace.first_crc,
                              fx::kRequestUpdateTrace.first_crc})
        EXPECT_GE(crc, 10000000u) << "the cases below assume the body CRC never enters the tag";
}

TEST(Tamper, DataPackageRegions) {
    const Target t = DataTarget();
    ExpectRegions(t, {
        {"start marker", 0, 0, Op::Xor, 0x01, Sorvex_ErrBadStartMarker},
        {"type: unknown types are not decoded", 1, 1, Op::Set, 3, Sorvex_Ok},
        // E = 1 moves the body length to bytes 4 and 5: 0x0500, over 1200.
        {"extension length", 2, 2, Op::Set, 1, Sorvex_ErrDataTooLong},
        {"body length, high byte", 3, 3, Op::Xor, 0x01, Sorvex_ErrPackageTooShort},
        {"body length, low byte", 4, 4, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"type-specific bytes", 5, 6, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"sequence number", 7, 10, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"body: not authenticated", 11, 15, Op::Xor, 0x01, Sorvex_Ok},
        {"tag", 16, 47, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
    });
    // The bytes whose code depends on the value written.
    ExpectCodes(t, {
        {"type 1: too short for a request", 1, 1, Op::Set, 1, Sorvex_ErrPackageTooShort},
        {"type 0", 1, 1, Op::Set, 0, Sorvex_Ok},
        {"extension longer than the input", 2, 2, Op::Set, 255, Sorvex_ErrPackageTooShort},
        {"body length 0", 4, 4, Op::Set, 0, Sorvex_ErrTagMismatch},
        {"body length one beyond the input", 4, 4, Op::Set, 6, Sorvex_ErrPackageTooShort},
        {"tag, high bit", 16, 47, Op::Xor, 0x80, Sorvex_ErrTagMismatch},
    });
    ExpectBodyUnauthenticated(t, 11);
    ExpectNoFixedPartChangeDecodes(t, 11);
}

TEST(Tamper, RequestRegions) {
    const Target t = RequestTarget();
    ExpectRegions(t, {
        {"start marker", 0, 0, Op::Xor, 0x01, Sorvex_ErrBadStartMarker},
        {"type: unknown types are not decoded", 1, 1, Op::Set, 3, Sorvex_Ok},
        // E = 1 moves the body length to bytes 4 and 5: 0x2C01, over 1152.
        {"extension length", 2, 2, Op::Set, 1, Sorvex_ErrDataTooLong},
        {"body length, high byte: shorter body", 3, 3, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"body length, low byte: one beyond the input", 4, 4, Op::Xor, 0x01, Sorvex_ErrPackageTooShort},
        {"format marker", 5, 5, Op::Xor, 0x01, Sorvex_ErrBadFormatMarker},
        {"key id: not installed", 6, 6, Op::Xor, 0x01, Sorvex_ErrNoServerKey},
        {"sequence number", 7, 10, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"encrypted session key", 11, 42, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"sender public key: no longer a P-256 key", 43, 133, Op::Xor, 0x01, Sorvex_ErrKeyParse},
        {"body: not authenticated", 134, 433, Op::Xor, 0x01, Sorvex_Ok},
        {"tag", 434, 465, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
    });
    ExpectCodes(t, {
        {"type 2: read as a data package, on a Session without a session key", 1, 1, Op::Set, 2,
         Sorvex_ErrNoSessionKey},
        {"type 0", 1, 1, Op::Set, 0, Sorvex_Ok},
        {"format marker 2", 5, 5, Op::Set, 2, Sorvex_ErrBadFormatMarker},
        {"key id of another installed entry with the same key pair", 6, 6, Op::Set, fx::kUpdateKeyId,
         Sorvex_ErrTagMismatch},
        {"sender public key, high bit", 43, 133, Op::Xor, 0x80, Sorvex_ErrKeyParse},
        {"tag, high bit", 434, 465, Op::Xor, 0x80, Sorvex_ErrTagMismatch},
    });
    ExpectBodyUnauthenticated(t, 134);
    ExpectNoFixedPartChangeDecodes(t, 134);
}

TEST(Tamper, UpdateAnswerRegions) {
    // A body-less request: every byte is in the fixed part or the tag, so
    // every single-byte change is refused.
    const Target t = UpdateTarget();
    ExpectRegions(t, {
        {"start marker", 0, 0, Op::Xor, 0x01, Sorvex_ErrBadStartMarker},
        {"type: unknown types are not decoded", 1, 1, Op::Set, 3, Sorvex_Ok},
        {"extension length", 2, 2, Op::Set, 1, Sorvex_ErrPackageTooShort},
        {"body length, high byte", 3, 3, Op::Xor, 0x01, Sorvex_ErrPackageTooShort},
        {"body length, low byte", 4, 4, Op::Xor, 0x01, Sorvex_ErrPackageTooShort},
        {"format marker", 5, 5, Op::Xor, 0x01, Sorvex_ErrBadFormatMarker},
        {"key id: ignored by a client, but in the tag", 6, 6, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"sequence number", 7, 10, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"encrypted session key", 11, 42, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
        {"sender public key: no longer a P-256 key", 43, 133, Op::Xor, 0x01, Sorvex_ErrKeyParse},
        {"tag", 134, 165, Op::Xor, 0x01, Sorvex_ErrTagMismatch},
    });
    ExpectCodes(t, {
        {"type 2: read as a data package, on a Session without a session key", 1, 1, Op::Set, 2,
         Sorvex_ErrNoSessionKey},
        {"tag, high bit", 134, 165, Op::Xor, 0x80, Sorvex_ErrTagMismatch},
    });
    ExpectNoFixedPartChangeDecodes(t, 134);
}

// Every prefix shorter than the package is refused with 8 before anything
// is read past its end or written; the whole package, and the package
// followed by bytes that are not looked at, decode.
void ExpectTruncationsRefused(const Target& target) {
    for (std::size_t n = 0; n < target.package.size(); ++n) {
        auto session = target.receiver();
        const Received r = Receive(session.get(), target.package.data(), n);
        ASSERT_EQ(r.Code, Sorvex_ErrPackageTooShort) << target.name << ": " << n << " bytes";
        ASSERT_TRUE(r.Untouched()) << target.name << ": " << n << " bytes";
    }
    auto session = target.receiver();
    const Received whole = Receive(session.get(), target.package);
    EXPECT_EQ(whole.Code, Sorvex_Ok) << target.name;
    EXPECT_EQ(whole.Body(), target.payload) << target.name;

    ByteVector longer = target.package;
    longer.insert(longer.end(), 40, 0xEE);
    auto another = target.receiver();
    const Received extra = Receive(another.get(), longer);
    EXPECT_EQ(extra.Code, Sorvex_Ok) << target.name;
    EXPECT_EQ(extra.Body(), target.payload) << target.name;
}

TEST(Tamper, DataPackageTruncations) {
    ExpectTruncationsRefused(DataTarget());
    ExpectTruncationsRefused({"largest data package", Vec(fx::kData1200), Vec(fx::kDataPayload1200),
                              [] { return FixtureDataSession(); }});
}

TEST(Tamper, RequestTruncations) {
    ExpectTruncationsRefused(RequestTarget());
    ExpectTruncationsRefused({"empty request", Vec(fx::kRequestEmpty), {}, [] { return NewSession(); }});
}

TEST(Tamper, UpdateAnswerTruncations) { ExpectTruncationsRefused(UpdateTarget()); }

TEST(Tamper, PublicKeyFromTruncatedRequests) {
    // Only the fixed part is read: 134 bytes are enough, 133 are not.
    const ByteVector request = Vec(fx::kRequest300);
    for (std::size_t n = 0; n <= request.size(); ++n) {
        HeapBytes in(request.data(), n);
        std::uint8_t keyId = 0xEE;
        HeapBytes key(SORVEX_PUBLIC_KEY_SIZE, kSentinel);
        const std::uint32_t code = Sorvex_GetPublicKeyFromReq(in.data(), static_cast<std::uint32_t>(n), &keyId,
                                                              key.data());
        if (n < 134) {
            ASSERT_EQ(code, Sorvex_ErrPackageTooShort) << n;
            ASSERT_EQ(keyId, 0xEE) << n;
            ASSERT_TRUE(key.AllEqual(kSentinel)) << n;
        } else {
            ASSERT_EQ(code, Sorvex_Ok) << n;
            ASSERT_EQ(keyId, fx::kRequestKeyId) << n;
            ASSERT_EQ(key.ToVector(), Vec(fx::kClientPublicKeyDer)) << n;
        }
    }
}

} // namespace
} // namespace sorvex_impl::test
