// SPDX-License-Identifier: Apache-2.0
// The process-wide LibraryContext: the own key pair, the server key table,
// the master key cache, the settings and the locks that guard them.
#pragma once

#include "bytes.h"
#include "records.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sorvex_impl {

inline constexpr std::uint32_t kRoleClient = 0;
inline constexpr std::uint32_t kRoleServer = 1;

struct LibraryContext {
    // The own key pair. OwnKeyLock is held only while the 256 bytes are
    // copied in or out, so that an installation racing with a derivation
    // never hands the parser half of each key.
    std::array<std::uint8_t, kKeyBufferSize> OwnPBKey{};
    std::array<std::uint8_t, kKeyBufferSize> OwnPRKey{};
    InstalledPrivateKey OwnKey; // OwnPRKey parsed, also under OwnKeyLock
    std::mutex OwnKeyLock;

    std::atomic<std::uint16_t> MasterKeyCacheCapacity{0};

    // Guarded by ContextLock, which is held only for one container operation
    // and the copying of records in and out, never across cryptographic work.
    std::vector<MasterKeyRecord> MasterKeyCache; // oldest first
    std::map<std::uint32_t, ServerKeyRecord> ServerKeyTable;
    std::mutex ContextLock;

    std::atomic<std::uint32_t> UserType{kRoleClient};
    std::atomic<std::uint32_t> PacketWindowSize{2};
    // Changed only by InitLib and FiniLib, with the generator lock held.
    std::atomic<std::uint8_t> InitDone{0};

    LibraryContext() noexcept = default;
    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;
    // The tear-down: runs once, when the library is unloaded or the process ends.
    ~LibraryContext();
};

// The single instance, created on first use (safe when several threads make
// their first call at once). Creating it allocates nothing, so it cannot fail.
[[nodiscard]] LibraryContext& Context() noexcept;

// Copies of the own key pair, taken under OwnKeyLock.
void CopyOwnPublicKey(LibraryContext& ctx, std::array<std::uint8_t, kKeyBufferSize>& out) noexcept;
void CopyOwnPrivateKey(LibraryContext& ctx, Secret<kKeyBufferSize>& out) noexcept;
[[nodiscard]] InstalledPrivateKey OwnPrivateKey(LibraryContext& ctx) noexcept;

// Empties both containers under ContextLock (their storage is wiped by the
// records' destructors).
void EmptyMasterKeyCache(LibraryContext& ctx) noexcept;
void EmptyServerKeyTable(LibraryContext& ctx) noexcept;

} // namespace sorvex_impl
