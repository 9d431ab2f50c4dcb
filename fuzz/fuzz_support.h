// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: the library set up with the fixture keys,
// Sessions in the states a handshake leaves them in, the input layouts of
// the targets that build packages themselves (so that the corpus tool
// writes exactly what the targets read), and the check that stops a run.
#pragma once

#include "core/bytes.h"
#include "session/session.h"
#include "sorvex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace sorvex_impl::fuzz {

using ByteVector = std::vector<std::uint8_t>;

// A property the target expects; a violation aborts, which libFuzzer
// reports as a finding and the replay program as a failed test.
[[noreturn]] void Fail(const char* what, const char* file, int line) noexcept;
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::sorvex_impl::fuzz::Fail(#condition, __FILE__, __LINE__))

// Key ids installed on the server side: the fixture server pair under the
// request's and the update's ids, and a private key that does not parse.
inline constexpr std::uint8_t kKeyIdRequest = 5;
inline constexpr std::uint8_t kKeyIdUpdate = 7;
inline constexpr std::uint8_t kKeyIdBroken = 6;
inline constexpr std::uint8_t kKeyIdMissing = 9;
inline constexpr std::uint8_t kCacheCapacity = 4;

// Once per process: seeds the generator, installs the fixture keys.
void SetUpLibrary() noexcept;

// At the start of every input, so that an input decides the whole run: the
// role, the own key pair, the server key table, the window size of new
// Sessions, and a cache that holds exactly the records of the fixture
// handshake (so that the handshake below derives nothing).
void ResetLibrary(std::uint32_t role, std::uint32_t windowSize) noexcept;

// Capacity 0 and an empty cache: receptions and updates derive or reuse.
void TurnCacheOff() noexcept;

struct SessionDeleter {
    void operator()(Sorvex_SessionObject* s) const noexcept { (void)Sorvex_DestroySession(s); }
};
using SessionPtr = std::unique_ptr<Sorvex_SessionObject, SessionDeleter>;

[[nodiscard]] SessionPtr NewSession() noexcept;
[[nodiscard]] Session& Internal(Sorvex_Session handle) noexcept;

// The fixture handshake run for real on a new Session: the server's Session
// has received the client's request (key id 5, 300-byte payload); the
// client's Session has built that request and received the server's update.
// Both then hold the fixture master and session keys. Changes the role.
[[nodiscard]] SessionPtr ServerAfterHandshake() noexcept;
[[nodiscard]] SessionPtr ClientAfterHandshake() noexcept;

// Seals data on `from` and opens it on `to` (both in the state above).
void DeliverData(Sorvex_Session from, Sorvex_Session to, std::uint32_t size) noexcept;

// An output buffer of exactly the body length the package announces, so
// that the sanitizers see any write past it; filled with a known byte.
struct OutputBuffer {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size = 0;
    static constexpr std::uint8_t kFill = 0xC5;

    explicit OutputBuffer(std::size_t size);
    [[nodiscard]] bool Untouched() const noexcept;
};

// The body length that a package announces, 0 when the input does not hold it.
[[nodiscard]] std::size_t AnnouncedBodyLength(const std::uint8_t* data, std::size_t size) noexcept;

// Sorvex_DecECDHPackage of the whole package into out.
[[nodiscard]] std::uint32_t Decode(Sorvex_Session session, const ByteVector& package, OutputBuffer& out,
                                   std::uint32_t& outLength) noexcept;

// A plain replay window of Size bits: accept a number once; refuse one at
// or below highest - size.
struct ModelWindow {
    explicit ModelWindow(std::uint32_t size) : Size(size) {}

    std::uint32_t Size;
    bool Empty = true;
    std::uint32_t Highest = 0;
    std::set<std::uint32_t> Seen;

    // Whether the window accepts s (and then records it).
    bool Offer(std::uint32_t s);
};

// The bits a Session's window holds for Sorvex_SetPacketWindowSize(n).
[[nodiscard]] std::uint32_t WindowBits(std::uint32_t n) noexcept;

// Reads the fuzz input from the front; reads past the end give zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    [[nodiscard]] std::uint8_t U8() noexcept;
    [[nodiscard]] std::uint16_t U16() noexcept;
    [[nodiscard]] std::uint32_t U32() noexcept;
    // Up to n bytes (fewer at the end of the input).
    [[nodiscard]] Bytes Take(std::size_t n) noexcept;
    [[nodiscard]] Bytes Rest() noexcept { return Take(size_ - pos_); }
    [[nodiscard]] std::size_t Remaining() const noexcept { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---- Input layout of decode_client and decode_server: a flags byte that
// chooses the Session's state, then the received bytes.
//   bit 0  the Session has completed the fixture handshake (else new)
//   bit 1  after the handshake: tags keyed with the session key (both sides)
//   bit 2  the cache is turned off before the package arrives
//   bit 3  one data package from the peer was accepted first
//   bit 4  the package is handed over twice
//   bits 5-7  the window size of new Sessions (WindowSizeChoice)
void FuzzReceivedPackage(std::uint32_t role, const std::uint8_t* data, std::size_t size) noexcept;

// ---- Input layout of data_retagged: a flags byte, then records of
// sequence number (4 bytes), body length (2 bytes, taken modulo 1201) and
// body. Each record becomes a data package tagged with the Session's key.
struct DataRecord {
    std::uint32_t Sequence = 0;
    ByteVector Body;
};
inline constexpr std::size_t kMaxDataRecords = 64;
[[nodiscard]] ByteVector EncodeDataRecords(std::uint8_t flags, const std::vector<DataRecord>& records);

// ---- Input layout of request_retagged: a flags byte, then the bytes that
// follow the header of a request (encrypted session key, sender public
// key, body). Missing bytes of the fixed part are those of the fixture
// request.
struct RequestFlags {
    bool ServerRole;        // bit 0
    std::uint8_t ExtLength; // bits 1-3
    bool VerifySessionKey;  // bit 4 (server)
    bool CacheOff;          // bit 5
    bool ToBuffers;         // bit 6: Sorvex_SrvDecECDHReqPackage (server)
    bool UnknownKeyId;      // bit 7 (server)
};
[[nodiscard]] RequestFlags DecodeRequestFlags(std::uint8_t flags) noexcept;

// The window size a flags value selects, for SetPacketWindowSize.
[[nodiscard]] std::uint32_t WindowSizeChoice(std::uint8_t index) noexcept;

} // namespace sorvex_impl::fuzz
