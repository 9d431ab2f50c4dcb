// SPDX-License-Identifier: Apache-2.0
#include "auth_text.h"

namespace sorvex_impl {
namespace {

constexpr std::uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};

// How many decimal digits v has (0 has one). From the top down: nearly
// every CRC has nine or ten digits.
constexpr std::size_t Digits(std::uint32_t v) noexcept {
    std::size_t n = 10;
    while (n > 1 && v < kPowersOfTen[n - 1]) --n;
    return n;
}

// The digit pairs "00" to "99", so that each division by 100 gives two.
constexpr std::array<char, 200> MakePairs() {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}
constexpr std::array<char, 200> kPairs = MakePairs();

// Writes the n decimal digits of v (v has exactly n digits) at out.
void WriteDigits(std::uint32_t v, std::size_t n, std::uint8_t* out) noexcept {
    while (n >= 2) {
        const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
        v /= 100;
        n -= 2;
        out[n] = static_cast<std::uint8_t>(kPairs[pair]);
        out[n + 1] = static_cast<std::uint8_t>(kPairs[pair + 1]);
    }
    if (n == 1) out[0] = static_cast<std::uint8_t>('0' + v);
}

// The leading digits of v that fit in room bytes, written at out; returns
// how many were written.
std::size_t WriteLeading(std::uint32_t v, std::size_t room, std::uint8_t* out) noexcept {
    std::size_t n = Digits(v);
    if (n > room) {
        v /= kPowersOfTen[n - room];
        n = room;
    }
    WriteDigits(v, n, out);
    return n;
}

// Writes the 8 digits of v (below 10^8, leading zeros included) as four
// pairs that do not wait for each other.
void WriteEight(std::uint32_t v, std::uint8_t* out) noexcept {
    const std::uint32_t high = v / 10000;
    const std::uint32_t low = v % 10000;
    const std::uint32_t pairs[4] = {high / 100, high % 100, low / 100, low % 100};
    for (std::size_t i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(kPairs[2 * pairs[i]]);
        out[2 * i + 1] = static_cast<std::uint8_t>(kPairs[2 * pairs[i] + 1]);
    }
}

} // namespace

std::array<std::uint8_t, kAuthInputSize> AuthenticationInput(std::uint32_t fixedCrc, std::uint32_t bodyCrc) noexcept {
    std::array<std::uint8_t, kAuthInputSize> input{};
    // All but one CRC in 500 has eight digits or more: then its leading
    // eight are the whole input, by divisions the compiler turns into
    // multiplications.
    if (!AuthenticationUsesBodyCrc(fixedCrc)) {
        WriteEight(fixedCrc >= 1000000000u ? fixedCrc / 100 : fixedCrc >= 100000000u ? fixedCrc / 10 : fixedCrc,
                   input.data());
        return input;
    }
    const std::size_t n = WriteLeading(fixedCrc, kAuthInputSize, input.data());
    if (n < kAuthInputSize) WriteLeading(bodyCrc, kAuthInputSize - n, input.data() + n);
    return input;
}

} // namespace sorvex_impl
