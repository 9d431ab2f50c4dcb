// SPDX-License-Identifier: Apache-2.0
#include "crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SORVEX_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace sorvex_impl {
namespace {

using Table = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Table MakeTables() {
    Table t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // t[k][i] is the CRC of byte i followed by k zero bytes.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8);
    return t;
}

constexpr Table kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][128] == 0xEDB88320u);

// Advances the CRC register (neither complemented on entry nor on exit)
// over n bytes, eight at a time.
std::uint32_t UpdateSliced(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint32_t lo = crc ^ (std::uint32_t{p[i]} | std::uint32_t{p[i + 1]} << 8 |
                                        std::uint32_t{p[i + 2]} << 16 | std::uint32_t{p[i + 3]} << 24);
        crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
              kTables[4][lo >> 24] ^ kTables[3][p[i + 4]] ^ kTables[2][p[i + 5]] ^ kTables[1][p[i + 6]] ^
              kTables[0][p[i + 7]];
    }
    for (; i < n; ++i) crc = kTables[0][(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

#if defined(SORVEX_CRC32_CLMUL)

// Folding with carry-less multiplication (the method of Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ"), in the reflected
// domain. A fold over a distance of n bits multiplies by x^n mod P, held
// bit-reflected and shifted left by one.
constexpr std::uint64_t kPolynomial = 0x104C11DB7u; // P, unreflected, with its x^32 term

constexpr std::uint64_t Reflect(std::uint64_t v, int bits) {
    std::uint64_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
    return r;
}

constexpr std::uint64_t FoldConstant(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) & 1u) r ^= kPolynomial;
    }
    return Reflect(r, 32) << 1;
}

// floor(x^64 / P), reflected over its 33 bits.
constexpr std::uint64_t BarrettConstant() {
    std::uint64_t rem = 0;
    std::uint64_t quotient = 0;
    // Long division of x^64 by P, one bit of the dividend at a time.
    for (int bit = 64; bit >= 0; --bit) {
        rem = (rem << 1) | (bit == 64 ? 1u : 0u);
        quotient <<= 1;
        if ((rem >> 32) & 1u) {
            rem ^= kPolynomial;
            quotient |= 1;
        }
    }
    return Reflect(quotient, 33);
}

alignas(16) constexpr std::uint64_t kFold512[2] = {FoldConstant(512 + 32), FoldConstant(512 - 32)};
alignas(16) constexpr std::uint64_t kFold128[2] = {FoldConstant(128 + 32), FoldConstant(128 - 32)};
alignas(16) constexpr std::uint64_t kFold64[2] = {FoldConstant(64), 0};
alignas(16) constexpr std::uint64_t kBarrett[2] = {Reflect(kPolynomial, 33), BarrettConstant()};
// The values published with the method.
static_assert(kFold512[0] == 0x154442BD4u && kFold512[1] == 0x1C6E41596u);
static_assert(kFold128[0] == 0x1751997D0u && kFold128[1] == 0x0CCAA009Eu);
static_assert(kFold64[0] == 0x163CD6124u);
static_assert(kBarrett[0] == 0x1DB710641u && kBarrett[1] == 0x1F7011641u);

#define SORVEX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

SORVEX_CLMUL_TARGET inline __m128i Load(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A 128-bit lane times its two constants, the products added to the lane
// that lies the folding distance further on.
SORVEX_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) noexcept {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Advances the register over n bytes; n is at least 64 and a multiple of 16.
SORVEX_CLMUL_TARGET std::uint32_t UpdateFolded(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    n -= 64;

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
    for (; n >= 64; p += 64, n -= 64) {
        x1 = Fold(x1, k, Load(p));
        x2 = Fold(x2, k, Load(p + 16));
        x3 = Fold(x3, k, Load(p + 32));
        x4 = Fold(x4, k, Load(p + 48));
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k, Load(p));

    // 128 bits to 64: the low half times x^(128-32), added to the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    // 64 bits to 32 + 32: the low word times x^64.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction to the 32-bit remainder.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool CpuHasClmul() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

#endif

} // namespace

std::uint32_t Crc32Reference(Bytes data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) crc = kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t Crc32(Bytes data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#if defined(SORVEX_CRC32_CLMUL)
    // Below 64 bytes the fold's set-up costs more than it saves.
    if (n >= 64 && CpuHasClmul()) {
        const std::size_t bulk = n & ~std::size_t{15};
        crc = UpdateFolded(crc, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return ~UpdateSliced(crc, p, n);
}

std::uint32_t Crc32Sliced(Bytes data) noexcept {
    return ~UpdateSliced(0xFFFFFFFFu, data.data(), data.size());
}

} // namespace sorvex_impl
