// SPDX-License-Identifier: Apache-2.0
#include "support/test_bytes.h"

#include <stdexcept>

namespace sorvex_impl::test {

// Converts bytes to lowercase hex and back, and makes repeatable test data, with no state shared
// between calls. ToHex writes two digits per byte, high nibble first; FromHex reverses that and
// also takes uppercase.
std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

// Throws std::invalid_argument on an odd length or a non-hex character, so separators and a 0x
// prefix are refused.
ByteVector FromHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    ByteVector out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

ByteVector Pattern(std::size_t size, std::uint8_t seed) {
    ByteVector out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat quickly. Seed 0
        // starts with 0xC6.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

} // namespace sorvex_impl::test
