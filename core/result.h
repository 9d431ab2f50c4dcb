// SPDX-License-Identifier: Apache-2.0
// Internal result type: the public result code enum, so that every internal
// operation reports exactly the number the export hands on.
#pragma once

#include "sorvex.h"

#include <cstdint>

namespace sorvex_impl {

using Result = ::Sorvex_ResultCode;

[[nodiscard]] constexpr std::uint32_t ToPublic(Result r) noexcept {
    return static_cast<std::uint32_t>(r);
}

} // namespace sorvex_impl
