// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.h"

#include "api/handle.h"
#include "core/context.h"
#include "keys/key_store.h"
#include "fixtures/known_answers.h"
#include "keys/master_key_cache.h"
#include "keys/server_key_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvex_impl::fuzz {
namespace {

constexpr std::uint8_t kBrokenPrivateKey[] = {0x30, 0x82, 0xFF, 0xFF, 0x02, 0x01, 0x01, 0x04, 0x20, 0x00};

} // namespace

void Fail(const char* what, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    // abort() need not flush open streams, so the message is pushed out before the process ends.
    std::fflush(stderr);
    std::abort();
}

void SetUpLibrary() noexcept {
    // The initialiser of a function-local static runs once, so later calls skip Sorvex_InitLib and
    // its result is checked only the first time.
    static const bool done = [] {
        FUZZ_CHECK(Sorvex_InitLib(kCacheCapacity) == Sorvex_Ok);
        return true;
    }();
    (void)done;
}

void ResetLibrary(std::uint32_t role, std::uint32_t windowSize) noexcept {
    SetUpLibrary();
    LibraryContext& ctx = Context();
    Sorvex_SetUserType(role);
    Sorvex_SetPacketWindowSize(windowSize);

    FUZZ_CHECK(Sorvex_SetPBKeyAndPRKey(fixtures::kClientPublicKeyDer.data(), SORVEX_PUBLIC_KEY_SIZE,
                                       fixtures::kClientPrivateKeyDer.data(),
                                       static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size())) ==
               Sorvex_Ok);

    // An earlier input in the same process may have installed pairs under other ids. Emptying the
    // table first leaves just ids 5, 7 and 6 installed, so kKeyIdMissing stays absent.
    EmptyServerKeyTable();
    for (std::uint8_t id : {kKeyIdRequest, kKeyIdUpdate})
        Sorvex_SrvSetPBKeyAndPRKey(id, fixtures::kServerPublicKeyDer.data(), SORVEX_PUBLIC_KEY_SIZE,
                                   fixtures::kServerPrivateKeyDer.data(),
                                   static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size()));
    Sorvex_SrvSetPBKeyAndPRKey(kKeyIdBroken, fixtures::kServerPublicKeyDer.data(), SORVEX_PUBLIC_KEY_SIZE,
                               kBrokenPrivateKey, sizeof kBrokenPrivateKey);

    // TurnCacheOff may have left the capacity at 0 after an earlier input, so it is restored
    // before anything is saved. The three records below fit in the capacity of 4.
    ctx.MasterKeyCacheCapacity.store(kCacheCapacity);
    EmptyMasterKeyCache();
    const std::uint8_t* master = fixtures::kMasterKey.data();
    FUZZ_CHECK(SaveClientMasterKey(ctx, fixtures::kServerPublicKeyDer.data(), master) == Sorvex_Ok);
    // The client record is filed under the server's public key, the server records under key id
    // and client public key. All three hold the same master key, since ECDH gives both sides one
    // secret.
    for (std::uint8_t id : {kKeyIdRequest, kKeyIdUpdate})
        FUZZ_CHECK(SaveServerMasterKey(ctx, id, fixtures::kClientPublicKeyDer.data(), master) == Sorvex_Ok);
}

// Emptying is needed as well as the zero capacity, because ResetLibrary has already saved records.
// The cache stays off until the next ResetLibrary.
void TurnCacheOff() noexcept {
    Context().MasterKeyCacheCapacity.store(0);
    EmptyMasterKeyCache();
}

SessionPtr NewSession() noexcept {
    SessionPtr session(Sorvex_CreateSession());
    FUZZ_CHECK(session != nullptr);
    return session;
}

Session& Internal(Sorvex_Session handle) noexcept {
    return *FromHandle(handle);
}

// Expects ResetLibrary to have run, since the request is opened with the server pair under key id
// 5. The role stays 1 on return.
SessionPtr ServerAfterHandshake() noexcept {
    Sorvex_SetUserType(1);
    SessionPtr server = NewSession();
    const auto& request = fixtures::kRequest300;
    std::uint8_t out[fixtures::kRequestPayload300.size()];
    std::uint32_t outLength = 0;
    FUZZ_CHECK(Sorvex_DecECDHPackage(server.get(), request.data(), static_cast<std::uint32_t>(request.size()), out,
                                     &outLength) == Sorvex_Ok);
    FUZZ_CHECK(outLength == sizeof out && std::memcmp(out, fixtures::kRequestPayload300.data(), sizeof out) == 0);
    return server;
}

SessionPtr ClientAfterHandshake() noexcept {
    Sorvex_SetUserType(0);
    SessionPtr client = NewSession();
    const auto& payload = fixtures::kRequestPayload300;
    std::uint8_t request[fixtures::kRequest300.size()];
    std::uint32_t requestLength = 0;
    FUZZ_CHECK(Sorvex_EncECDHReqPackage(client.get(), kKeyIdRequest, fixtures::kMasterKey.data(),
                                        fixtures::kSessionKey.data(), payload.data(),
                                        static_cast<std::uint16_t>(payload.size()), request,
                                        &requestLength) == Sorvex_Ok);
    // Comparing whole packages works because the keys and payload passed in are the fixture's own,
    // so the same bytes must come out each time.
    FUZZ_CHECK(requestLength == sizeof request &&
               std::memcmp(request, fixtures::kRequest300.data(), sizeof request) == 0);

    const auto& update = fixtures::kRequestUpdate;
    // The update carries no body, but C++ has no zero-length arrays, so one byte stands in.
    // Starting outLength at 99 makes the later check for 0 prove that the call wrote it.
    std::uint8_t out[1];
    std::uint32_t outLength = 99;
    FUZZ_CHECK(Sorvex_DecECDHPackage(client.get(), update.data(), static_cast<std::uint32_t>(update.size()), out,
                                     &outLength) == Sorvex_Ok);
    FUZZ_CHECK(outLength == 0);
    return client;
}

void DeliverData(Sorvex_Session from, Sorvex_Session to, std::uint32_t size) noexcept {
    ByteVector data(size);
    // The pattern runs 3, 10, 17 and so on; as 7 is odd, it takes 256 bytes to repeat, so shifted
    // or swapped bytes show up in the comparison.
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ByteVector package(size + SORVEX_DATA_OVERHEAD);
    std::uint32_t packageLength = 0;
    FUZZ_CHECK(Sorvex_EncECDHDataPackage(from, data.data(), size, package.data(), &packageLength) == Sorvex_Ok);
    ByteVector out(size);
    std::uint32_t outLength = 0;
    FUZZ_CHECK(Sorvex_DecECDHPackage(to, package.data(), packageLength, out.data(), &outLength) == Sorvex_Ok);
    FUZZ_CHECK(outLength == size && out == data);
}

OutputBuffer::OutputBuffer(std::size_t size) : Bytes(new std::uint8_t[size]), Size(size) {
    std::memset(Bytes.get(), kFill, size);
}

// True for an empty buffer. A write that happens to store kFill itself goes unnoticed.
bool OutputBuffer::Untouched() const noexcept {
    return std::all_of(Bytes.get(), Bytes.get() + Size, [](std::uint8_t b) { return b == kFill; });
}

std::size_t AnnouncedBodyLength(const std::uint8_t* data, std::size_t size) noexcept {
    if (size < 3) return 0;
    const std::size_t ext = data[2];
    // The two length bytes sit right after the extension, high byte first. With ext = 2 they are
    // data[5] and data[6], so 7 bytes are needed; 0x01 0x2C there gives 300. Whether the body
    // itself is present is not checked.
    if (size < ext + 5) return 0;
    return (std::size_t{data[3 + ext]} << 8) | data[4 + ext];
}

std::uint32_t Decode(Sorvex_Session session, const ByteVector& package, OutputBuffer& out,
                     std::uint32_t& outLength) noexcept {
    return Sorvex_DecECDHPackage(session, package.data(), static_cast<std::uint32_t>(package.size()),
                                 out.Bytes.get(), &outLength);
}

bool ModelWindow::Offer(std::uint32_t s) {
    // Testing s <= Highest first keeps the subtraction from wrapping. With Size 32 and Highest
    // 100, 69 is still acceptable (distance 31) and 68 is refused (distance 32); 100 again is
    // refused through Seen.
    if (!Empty && s <= Highest && (Highest - s >= Size || Seen.count(s) != 0)) return false;
    if (Empty || s > Highest) Highest = s;
    Empty = false;
    Seen.insert(s);
    return true;
}

std::uint32_t WindowBits(std::uint32_t n) noexcept {
    // The 64-bit product cannot wrap. 0 and 1 give 2 bits, 33 gives 66, and 32768 or more gives
    // the cap of 65536.
    const std::uint64_t bits = n <= 1 ? 2 : std::min<std::uint64_t>(2ull * n, 0xFFFFFFFEull);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, 65536));
}

std::uint8_t InputReader::U8() noexcept {
    return pos_ < size_ ? data_[pos_++] : 0;
}

std::uint16_t InputReader::U16() noexcept {
    // The high byte is read in its own statement because the operands of | have no fixed
    // evaluation order; two calls in one expression could swap the bytes. U32 does the same with
    // its halves.
    const std::uint16_t hi = U8();
    return static_cast<std::uint16_t>((hi << 8) | U8());
}

std::uint32_t InputReader::U32() noexcept {
    const std::uint32_t hi = U16();
    return (hi << 16) | U16();
}

Bytes InputReader::Take(std::size_t n) noexcept {
    // pos_ never passes size_, so the subtraction cannot wrap. Unlike U8, a short read yields
    // fewer bytes, not zeros.
    n = std::min(n, size_ - pos_);
    Bytes view(data_ + pos_, n);
    pos_ += n;
    return view;
}

ByteVector EncodeDataRecords(std::uint8_t flags, const std::vector<DataRecord>& records) {
    ByteVector out{flags};
    for (const DataRecord& r : records) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(r.Sequence >> shift));
        // Mirrors the U32, U16 and Take calls of data_retagged. That target takes the length
        // modulo 1201, so a body above 1200 bytes would not read back: 1201 becomes 0, and the
        // body bytes would be taken for the next record.
        out.push_back(static_cast<std::uint8_t>(r.Body.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(r.Body.size()));
        out.insert(out.end(), r.Body.begin(), r.Body.end());
    }
    return out;
}

RequestFlags DecodeRequestFlags(std::uint8_t flags) noexcept {
    // Values are matched to fields by position, so this order must follow the struct. 0x2B gives
    // ServerRole, ExtLength 5 and CacheOff, with the rest false.
    return RequestFlags{(flags & 0x01) != 0, static_cast<std::uint8_t>((flags >> 1) & 0x07), (flags & 0x10) != 0,
                        (flags & 0x20) != 0, (flags & 0x40) != 0, (flags & 0x80) != 0};
}

std::uint32_t WindowSizeChoice(std::uint8_t index) noexcept {
    // In bits 2n: the default, word boundaries of the ring, a large window.
    static constexpr std::uint32_t kChoices[] = {1, 16, 32, 33, 500, 32768, 0, 0x7FFFFFFF};
    // The order of the table is part of the input layout: moving an entry changes what existing
    // inputs select.
    return kChoices[index % (sizeof kChoices / sizeof kChoices[0])];
}

} // namespace sorvex_impl::fuzz
