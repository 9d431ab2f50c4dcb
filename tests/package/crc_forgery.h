// SPDX-License-Identifier: Apache-2.0
// CRC-32 forgery for tests: the package tag covers only the leading digits
// of the CRC of the fixed part, and CRC-32 is linear, so four bytes chosen
// by anyone (extension bytes, say) steer it to any value. The reflected
// CRC-32 (0xEDB88320) is written out here so that the forgeries do not
// lean on the library's routine.
#pragma once

#include "support/test_bytes.h"

#include <cstddef>
#include <cstdint>

namespace sorvex_impl::test {

struct CrcTable {
    std::uint32_t Entry[256];
    std::uint8_t IndexOfTop[256]; // the entry whose top byte is given
    CrcTable() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            Entry[i] = c;
            IndexOfTop[c >> 24] = static_cast<std::uint8_t>(i);
        }
    }
};
inline const CrcTable kCrc;

inline std::uint32_t Register(std::uint32_t reg, const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) reg = kCrc.Entry[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

inline std::uint32_t Crc(const ByteVector& data, std::size_t from, std::size_t to) {
    return ~Register(0xFFFFFFFFu, data.data() + from, to - from);
}

// Overwrites bytes at..at+3 of data[0, end) so that its CRC-32 becomes
// target: run the register back from the target through the bytes after
// the four, then pick the four bytes that lead from the register before
// them to that value.
inline void ForceCrc(ByteVector& data, std::size_t at, std::size_t end, std::uint32_t target) {
    std::uint32_t reg = ~target;
    for (std::size_t i = end; i > at + 4; --i) {
        const std::uint8_t index = kCrc.IndexOfTop[reg >> 24];
        reg = ((reg ^ kCrc.Entry[index]) << 8) | static_cast<std::uint8_t>(index ^ data[i - 1]);
    }
    std::uint8_t index[4];
    for (int k = 3; k >= 0; --k) {
        index[k] = kCrc.IndexOfTop[reg >> 24];
        reg = (reg ^ kCrc.Entry[index[k]]) << 8;
    }
    reg = Register(0xFFFFFFFFu, data.data(), at);
    for (int k = 0; k < 4; ++k) {
        data[at + k] = static_cast<std::uint8_t>((reg ^ index[k]) & 0xFF);
        reg = kCrc.Entry[index[k]] ^ (reg >> 8);
    }
}

// A request (type 1) with its extension cut out: four bytes in its place
// steer the CRC of the fixed part (134 bytes without extension) back, so
// that its tag still verifies. What an attacker does to an offer or an
// acceptance without any key.
inline ByteVector StripRequestExtension(const ByteVector& request) {
    constexpr std::size_t fixedWithout = 134;
    const std::size_t e = request[2];
    const std::uint32_t fixedCrc = Crc(request, 0, fixedWithout + e);
    ByteVector out(request.begin(), request.begin() + 3);
    out[2] = 4;
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), request.begin() + 3 + static_cast<std::ptrdiff_t>(e), request.end());
    ForceCrc(out, 3, fixedWithout + 4, fixedCrc);
    return out;
}

} // namespace sorvex_impl::test
