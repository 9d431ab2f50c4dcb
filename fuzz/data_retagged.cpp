// SPDX-License-Identifier: Apache-2.0
// Data packages past the tag check: after the fixture handshake, every
// record of the input becomes a data package with the sequence number and
// body (ciphertext) the input gives, tagged with the Session's known tag
// key. A copy with one tag bit flipped must be refused with 9; the package
// itself must be accepted or refused exactly as a plain replay window model
// says, and an accepted body must decrypt as the body cipher says.
//
// Input (EncodeDataRecords): flags, then records.
//   flags bits 0-2  extension length E (the extension bytes are fixed)
//   flags bit 3     tags keyed with the session key
//   flags bits 4-6  window size (WindowSizeChoice)
//   flags bit 7     the client's Session receives (else the server's)
#include "fixtures/known_answers.h"
#include "fuzz_support.h"
#include "package/frame.h"

#include <algorithm>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

ByteVector BuildPackage(std::uint8_t ext, std::uint32_t sequence, Bytes body, const std::uint8_t* tagKey) {
    ByteVector p{kStartMarker, kTypeData, ext};
    for (std::uint8_t i = 0; i < ext; ++i) p.push_back(static_cast<std::uint8_t>(0xE0 + i));
    p.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(body.size()));
    p.push_back(0);
    p.push_back(0);
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(sequence >> shift));
    const std::size_t fixedLength = p.size();
    p.insert(p.end(), body.begin(), body.end());
    std::uint8_t tag[kTagSize];
    FUZZ_CHECK(ComputePackageTag(tagKey, Bytes(p.data(), fixedLength), body, tag) == Sorvex_Ok);
    p.insert(p.end(), tag, tag + kTagSize);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const std::uint8_t flags = in.U8();
    const std::uint8_t ext = flags & 0x07;
    const bool verifySessionKey = (flags & 0x08) != 0;
    const std::uint32_t windowSize = WindowSizeChoice(static_cast<std::uint8_t>((flags >> 4) & 0x07));
    const bool clientSide = (flags & 0x80) != 0;

    ResetLibrary(clientSide ? 0 : 1, windowSize);
    SessionPtr session = clientSide ? ClientAfterHandshake() : ServerAfterHandshake();
    if (verifySessionKey) FUZZ_CHECK(Sorvex_EnableVerifyUseSessionKey(session.get()) == Sorvex_Ok);
    const std::uint8_t* tagKey = verifySessionKey ? fixtures::kSessionKey.data() : fixtures::kMasterKey.data();
    ModelWindow model(WindowBits(windowSize));

    for (std::size_t n = 0; n < kMaxDataRecords && in.Remaining() != 0; ++n) {
        const std::uint32_t sequence = in.U32();
        const Bytes body = in.Take(in.U16() % (SORVEX_DATA_MAX + 1));
        ByteVector package = BuildPackage(ext, sequence, body, tagKey);

        // Any changed tag bit is refused before the window is consulted.
        package[package.size() - 1 - (sequence % kTagSize)] ^= static_cast<std::uint8_t>(1u << (sequence % 8));
        OutputBuffer tamperedOut(body.size());
        std::uint32_t outLength = 0xDEADBEEF;
        FUZZ_CHECK(Decode(session.get(), package, tamperedOut, outLength) == Sorvex_ErrTagMismatch);
        FUZZ_CHECK(outLength == 0xDEADBEEF && tamperedOut.Untouched());
        package[package.size() - 1 - (sequence % kTagSize)] ^= static_cast<std::uint8_t>(1u << (sequence % 8));

        OutputBuffer out(body.size());
        const std::uint32_t r = Decode(session.get(), package, out, outLength);
        if (model.Offer(sequence)) {
            FUZZ_CHECK(r == Sorvex_Ok);
            FUZZ_CHECK(outLength == body.size());
            ByteVector plain(body.size());
            FUZZ_CHECK(CryptPackageBody(fixtures::kSessionKey.data(), sequence, body, plain.data()) == Sorvex_Ok);
            FUZZ_CHECK(body.empty() || std::memcmp(out.Bytes.get(), plain.data(), plain.size()) == 0);
        } else {
            FUZZ_CHECK(r == Sorvex_ErrReplayedPackage);
            FUZZ_CHECK(outLength == 0xDEADBEEF && out.Untouched());
        }
    }
    return 0;
}
