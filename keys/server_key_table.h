// SPDX-License-Identifier: Apache-2.0
// The ServerKeyTable: server key pairs by 32-bit key id, in ascending order.
// Lock is held for one container operation and the copy in or out, never
// while a key is parsed or used.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "master_key.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace sorvex_impl {

// One installed server key pair: the public key DER in its 128-byte buffer
// (followed by zero bytes) and the private key parsed.
struct ServerKeyRecord {
    std::array<std::uint8_t, kKeyBufferSize> PublicKey{};
    InstalledPrivateKey PrivateKey;
};

struct ServerKeyTable {
    std::mutex Lock;
    std::map<std::uint32_t, ServerKeyRecord> Records;
};

// Inserts or replaces the record under keyId. Refuses (ErrInvalidParam,
// table unchanged) a length above 128 or a null key with a nonzero length;
// ErrOutOfMemory (table unchanged) when the private key's parse or the
// table runs out of memory. A key that does not parse is installed: every
// derivation with it reports why.
[[nodiscard]] Result InstallServerKey(std::uint32_t keyId, const std::uint8_t* publicKey,
                                      std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                                      std::uint32_t privateKeyLength) noexcept;

[[nodiscard]] bool HasServerKey(std::uint32_t keyId) noexcept;

// The record's parsed private key, or its 128-byte public key buffer;
// false when there is no record under keyId.
[[nodiscard]] bool CopyServerPrivateKey(std::uint32_t keyId, InstalledPrivateKey& out) noexcept;
[[nodiscard]] bool CopyServerPublicKey(std::uint32_t keyId, std::array<std::uint8_t, kKeyBufferSize>& out) noexcept;

// Frees every record (Sorvex_FiniLib).
void EmptyServerKeyTable() noexcept;

} // namespace sorvex_impl
