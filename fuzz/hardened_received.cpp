// SPDX-License-Identifier: Apache-2.0
// The readers of the hardened profile, past its tags: every input first
// runs the hardened handshake (require on both sides, version 2) for real,
// and when the flags say so a rekeying in place on the same Sessions, then hands
// the receiving Session records of four kinds:
//   0  raw bytes: never accepted, outputs untouched when refused;
//   1  a data package the peer sealed with the sequence number and data the
//      input gives, then one byte in front of the base tag changed (position
//      and XOR from the input): a changed package is refused and changes
//      nothing (the base tag is left to base readers); the package itself
//      is accepted or refused as a plain replay window model says;
//   2  the pair's own handshake package (request to the server, update to
//      the client): refused with 29, and refused too with one byte changed;
//   3  the same into a fresh Session in the receiver's role: a changed one
//      is refused, outputs untouched.
//
// Input: flags, then records (kind byte, then the kind's fields).
//   flags bit 0     the client's Session receives (else the server's)
//   flags bits 1-3  window size (WindowSizeChoice)
//   flags bit 4     the pair rekeys in place first: its handshake packages
//                   (kinds 2 and 3) are then those of the rekeying, and the
//                   data packages are sealed in the new key phase
#include "fixtures/known_answers.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

constexpr std::size_t kMaxRecords = 16;

SessionPtr RequiringSession() noexcept {
    SessionPtr s = NewSession();
    FUZZ_CHECK(Sorvex_SetSessionProfile(s.get(), SORVEX_PROFILE_REQUIRE) == Sorvex_Ok);
    return s;
}

struct Pair {
    SessionPtr Client = RequiringSession();
    SessionPtr Server = RequiringSession();
    ByteVector Request = ByteVector(SORVEX_HARDENED_REQUEST_OVERHEAD + 8);
    ByteVector Update = ByteVector(SORVEX_HARDENED_REQUEST_OVERHEAD);
};

// Hands package over and checks that a refusal wrote nothing.
std::uint32_t Deliver(Sorvex_Session session, const ByteVector& package) noexcept {
    OutputBuffer out(AnnouncedBodyLength(package.data(), package.size()));
    std::uint32_t outLength = 0xDEADBEEF;
    const std::uint32_t r = Decode(session, package, out, outLength);
    if (r != Sorvex_Ok) FUZZ_CHECK(outLength == 0xDEADBEEF && out.Untouched());
    return r;
}

// The hardened handshake: on fresh Sessions, or again on running ones (a
// rekeying in place). The cache holds the fixture master key, so nothing is
// derived.
void Handshake(Pair& p) noexcept {
    p.Request.resize(SORVEX_HARDENED_REQUEST_OVERHEAD + 8);
    p.Update.resize(SORVEX_HARDENED_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    std::uint8_t out[8] = {};  // the request's payload, then the opened bodies
    std::uint32_t outLength = 0;
    Sorvex_SetUserType(0);
    FUZZ_CHECK(Sorvex_EncECDHReqPackage(p.Client.get(), kKeyIdRequest, fixtures::kMasterKey.data(),
                                        fixtures::kSessionKey.data(), out, 8, p.Request.data(), &length) == Sorvex_Ok);
    p.Request.resize(length);
    Sorvex_SetUserType(1);
    FUZZ_CHECK(Sorvex_DecECDHPackage(p.Server.get(), p.Request.data(), length, out, &outLength) == Sorvex_Ok);
    FUZZ_CHECK(Sorvex_UpdateECDHReqPackage(p.Server.get(), kKeyIdRequest, fixtures::kClientPublicKeyDer.data(),
                                           p.Update.data(), &length) == Sorvex_Ok);
    p.Update.resize(length);
    Sorvex_SetUserType(0);
    FUZZ_CHECK(Sorvex_DecECDHPackage(p.Client.get(), p.Update.data(), length, out, &outLength) == Sorvex_Ok);
    std::uint32_t active = 0;
    FUZZ_CHECK(Sorvex_GetSessionProfile(p.Server.get(), &active) == Sorvex_Ok && active == 2);
}

ByteVector Changed(ByteVector p, std::uint16_t position, std::uint8_t x) noexcept {
    if (!p.empty()) p[position % p.size()] ^= x;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const std::uint8_t flags = in.U8();
    const bool clientReceives = (flags & 0x01) != 0;
    const std::uint32_t windowSize = WindowSizeChoice(static_cast<std::uint8_t>((flags >> 1) & 0x07));
    ResetLibrary(0, windowSize);
    Pair pair;
    Handshake(pair);
    if ((flags & 0x10) != 0) Handshake(pair);
    Sorvex_Session receiver = clientReceives ? pair.Client.get() : pair.Server.get();
    Sorvex_Session sender = clientReceives ? pair.Server.get() : pair.Client.get();
    const ByteVector& ownHandshake = clientReceives ? pair.Update : pair.Request;
    Sorvex_SetUserType(clientReceives ? 0 : 1);
    ModelWindow model(WindowBits(windowSize));

    for (std::size_t n = 0; n < kMaxRecords && in.Remaining() != 0; ++n) {
        switch (in.U8() & 0x03) {
        case 0: {
            const Bytes raw = in.Take(in.U16() % 1400);
            FUZZ_CHECK(Deliver(receiver, ByteVector(raw.begin(), raw.end())) != Sorvex_Ok);
            break;
        }
        case 1: {
            const std::uint32_t sequence = in.U32();
            const Bytes body = in.Take(in.U16() % (SORVEX_DATA_MAX + 1));
            const std::uint16_t position = in.U16();
            const std::uint8_t x = in.U8();
            if (sequence == 0 || body.empty()) break;
            Internal(sender).SendSequence = sequence - 1;
            ByteVector package(body.size() + SORVEX_HARDENED_DATA_OVERHEAD);
            std::uint32_t length = 0;
            FUZZ_CHECK(Sorvex_EncECDHDataPackage(sender, body.data(), static_cast<std::uint32_t>(body.size()),
                                                 package.data(), &length) == Sorvex_Ok);
            package.resize(length);
            if (x != 0) {
                ByteVector changed = package;
                changed[position % (changed.size() - SORVEX_KEY_SIZE)] ^= x;
                FUZZ_CHECK(Deliver(receiver, changed) != Sorvex_Ok);
            }
            OutputBuffer out(body.size());
            std::uint32_t outLength = 0xDEADBEEF;
            const std::uint32_t r = Decode(receiver, package, out, outLength);
            if (model.Offer(sequence)) {
                FUZZ_CHECK(r == Sorvex_Ok && outLength == body.size());
                FUZZ_CHECK(std::memcmp(out.Bytes.get(), body.data(), body.size()) == 0);
            } else {
                FUZZ_CHECK(r == Sorvex_ErrReplayedPackage && outLength == 0xDEADBEEF && out.Untouched());
            }
            break;
        }
        case 2: {
            const std::uint16_t position = in.U16();
            const std::uint8_t x = in.U8();
            const std::uint32_t r = Deliver(receiver, Changed(ownHandshake, position, x));
            FUZZ_CHECK(x == 0 ? r == Sorvex_ErrReplayedPackage : r != Sorvex_Ok);
            break;
        }
        case 3: {
            const std::uint16_t position = in.U16();
            const std::uint8_t x = in.U8();
            SessionPtr fresh = RequiringSession();
            const std::uint32_t r = Deliver(fresh.get(), Changed(ownHandshake, position, x));
            if (x != 0) FUZZ_CHECK(r != Sorvex_Ok);
            break;
        }
        }
    }
    return 0;
}
