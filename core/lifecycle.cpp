// SPDX-License-Identifier: Apache-2.0
#include "lifecycle.h"

namespace sorvex_impl {

void SetUserType(LibraryContext& ctx, std::uint32_t type) noexcept {
    ctx.UserType.store(type);
}

void SetPacketWindowSize(LibraryContext& ctx, std::uint32_t n) noexcept {
    // 2 * n must fit in 32 bits: larger requests get the largest even value.
    std::uint32_t bits = 2;
    if (n > 1) bits = n >= 0x80000000u ? 0xFFFFFFFEu : 2 * n;
    ctx.PacketWindowSize.store(bits);
}

} // namespace sorvex_impl
