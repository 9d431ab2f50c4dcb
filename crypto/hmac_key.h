// SPDX-License-Identifier: Apache-2.0
// The library's tag key: HMAC-SHA-256 with the key's inner and outer pad
// states computed once and kept (crypto/hmac.cpp), behind the tag's fault
// point. Each message then costs two SHA-256 compressions and no
// allocation.
#pragma once

#include "core/bytes.h"
#include "crypto/crypto.h"

#include <cstdint>
#include <initializer_list>

namespace sorvex_impl {

inline constexpr std::size_t kTagSize = 32;

// Empty until keyed; wipes its states when it dies.
struct HmacKey {
    crypto::HmacHandle State;
};

// Ok; ErrTagCompute from the fault point; ErrOutOfMemory when a state
// cannot be made.
[[nodiscard]] Result HmacSetKey(HmacKey& hmac, Bytes key) noexcept;
[[nodiscard]] Result HmacCompute(const HmacKey& hmac, Bytes message, std::uint8_t* tag) noexcept;
// The same over the concatenation of parts (a package without one field).
[[nodiscard]] Result HmacComputeParts(const HmacKey& hmac, std::initializer_list<Bytes> parts,
                                      std::uint8_t* tag) noexcept;

} // namespace sorvex_impl
