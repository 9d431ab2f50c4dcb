// SPDX-License-Identifier: Apache-2.0
// Byte helpers for tests: hex and deterministic patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvex_impl::test {

using ByteVector = std::vector<std::uint8_t>;

std::string ToHex(const std::uint8_t* data, std::size_t size);
template <typename Container>
std::string ToHex(const Container& c) {
    return ToHex(c.data(), c.size());
}
ByteVector FromHex(const std::string& hex);

// A deterministic byte pattern.
ByteVector Pattern(std::size_t size, std::uint8_t seed = 1);

} // namespace sorvex_impl::test
