// SPDX-License-Identifier: Apache-2.0
// The name and the one-sentence meaning of every result code, for hosts
// that report a refusal in words (the C++ and Python layers use these).
#pragma once

#include <cstdint>

namespace sorvex_impl {

// Static strings, never null: "Sorvex_ErrUnknown" and "unknown result
// code" for a value the library never returns.
[[nodiscard]] const char* ResultName(std::uint32_t code) noexcept;
[[nodiscard]] const char* ResultMessage(std::uint32_t code) noexcept;

} // namespace sorvex_impl
