// SPDX-License-Identifier: Apache-2.0
#include "crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVEX_CRC32_CLMUL 1
#include <cpuid.h>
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
// domain. Each 128-bit lane is folded over a distance of d bits by
// multiplying its low half by x^(d+32) mod P and its high half by
// x^(d-32) mod P, each held bit-reflected and shifted left by one, and
// adding both products to the lane d bits further on. The wide paths run
// the same fold on two or four lanes per register.
constexpr std::uint64_t kPolynomial = 0x104C11DB7u; // P, unreflected, with its x^32 term

constexpr std::uint64_t Reflect(std::uint64_t v, int bits) {
    std::uint64_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
    return r;
}

constexpr std::uint64_t XPowerModP(int n) {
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

// The two multipliers of a fold over d bits, in the order the lanes take them.
struct FoldPair {
    std::uint64_t Low;
    std::uint64_t High;
};
constexpr FoldPair FoldOver(int bits) { return {XPowerModP(bits + 32), XPowerModP(bits - 32)}; }

constexpr FoldPair kFold2048 = FoldOver(2048); // four 512-bit accumulators
constexpr FoldPair kFold1024 = FoldOver(1024); // four 256-bit accumulators
constexpr FoldPair kFold512 = FoldOver(512);   // four 128-bit accumulators, or one 512-bit one
constexpr FoldPair kFold384 = FoldOver(384);
constexpr FoldPair kFold256 = FoldOver(256);
constexpr FoldPair kFold128 = FoldOver(128);
constexpr FoldPair kFold64 = {XPowerModP(64), 0};
constexpr FoldPair kBarrett = {Reflect(kPolynomial, 33), BarrettConstant()};
// The values published with the method.
static_assert(kFold512.Low == 0x154442BD4u && kFold512.High == 0x1C6E41596u);
static_assert(kFold128.Low == 0x1751997D0u && kFold128.High == 0x0CCAA009Eu);
static_assert(kFold64.Low == 0x163CD6124u);
static_assert(kBarrett.Low == 0x1DB710641u && kBarrett.High == 0x1F7011641u);

// The helpers are always inlined into the path that uses them, so that
// each is compiled for that path's instruction set and no wide register is
// passed through memory (mingw-w64 GCC does not align the stack for them).
#define SORVEX_INLINE inline __attribute__((always_inline))
#define SORVEX_TARGET_128 __attribute__((target("pclmul,sse4.1")))
#define SORVEX_TARGET_256 __attribute__((target("avx2,vpclmulqdq,pclmul")))
#define SORVEX_TARGET_512 __attribute__((target("avx512f,avx2,vpclmulqdq,pclmul")))

SORVEX_TARGET_128 SORVEX_INLINE __m128i Load128(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SORVEX_TARGET_128 SORVEX_INLINE __m128i Pair128(const FoldPair& k) noexcept {
    return _mm_set_epi64x(static_cast<long long>(k.High), static_cast<long long>(k.Low));
}

// x folded over the distance of k onto next.
SORVEX_TARGET_128 SORVEX_INLINE __m128i Fold128(__m128i x, __m128i k, __m128i next) noexcept {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The end every path shares: folds the remaining 16-byte blocks (n is a
// multiple of 16) onto the accumulator x, then reduces it to the register.
SORVEX_TARGET_128 SORVEX_INLINE std::uint32_t Finish128(__m128i x, const std::uint8_t* p, std::size_t n) noexcept {
    __m128i k = Pair128(kFold128);
    for (; n >= 16; p += 16, n -= 16) x = Fold128(x, k, Load128(p));

    // 128 bits to 64: the low half times x^(128-32), added to the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k, 0x10));
    // 64 bits to 32 + 32: the low word times x^64.
    k = Pair128(kFold64);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to the 32-bit remainder.
    k = Pair128(kBarrett);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Four 128-bit accumulators, 64 bytes a round; n is at least 64 and a
// multiple of 16.
SORVEX_TARGET_128 std::uint32_t Update128(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    p += 64;
    n -= 64;

    __m128i k = Pair128(kFold512);
    for (; n >= 64; p += 64, n -= 64) {
        x1 = Fold128(x1, k, Load128(p));
        x2 = Fold128(x2, k, Load128(p + 16));
        x3 = Fold128(x3, k, Load128(p + 32));
        x4 = Fold128(x4, k, Load128(p + 48));
    }
    k = Pair128(kFold128);
    x1 = Fold128(x1, k, x2);
    x1 = Fold128(x1, k, x3);
    x1 = Fold128(x1, k, x4);
    return Finish128(x1, p, n);
}

SORVEX_TARGET_256 SORVEX_INLINE __m256i Load256(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SORVEX_TARGET_256 SORVEX_INLINE __m256i Pair256(const FoldPair& k) noexcept {
    const auto lo = static_cast<long long>(k.Low);
    const auto hi = static_cast<long long>(k.High);
    return _mm256_set_epi64x(hi, lo, hi, lo);
}
SORVEX_TARGET_256 SORVEX_INLINE __m256i Fold256(__m256i x, __m256i k, __m256i next) noexcept {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                            next);
}

// Four 256-bit accumulators, 128 bytes a round; n is at least 128 and a
// multiple of 16.
SORVEX_TARGET_256 std::uint32_t Update256(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
    __m256i x1 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i x2 = Load256(p + 32);
    __m256i x3 = Load256(p + 64);
    __m256i x4 = Load256(p + 96);
    p += 128;
    n -= 128;

    __m256i k = Pair256(kFold1024);
    for (; n >= 128; p += 128, n -= 128) {
        x1 = Fold256(x1, k, Load256(p));
        x2 = Fold256(x2, k, Load256(p + 32));
        x3 = Fold256(x3, k, Load256(p + 64));
        x4 = Fold256(x4, k, Load256(p + 96));
    }
    k = Pair256(kFold256);
    x1 = Fold256(x1, k, x2);
    x1 = Fold256(x1, k, x3);
    x1 = Fold256(x1, k, x4);
    for (; n >= 32; p += 32, n -= 32) x1 = Fold256(x1, k, Load256(p));

    // The lower lane onto the upper one, 128 bits further on.
    const __m128i x = Fold128(_mm256_castsi256_si128(x1), Pair128(kFold128), _mm256_extracti128_si256(x1, 1));
    return Finish128(x, p, n);
}

SORVEX_TARGET_512 SORVEX_INLINE __m512i Load512(const std::uint8_t* p) noexcept { return _mm512_loadu_si512(p); }
SORVEX_TARGET_512 SORVEX_INLINE __m512i Pair512(const FoldPair& k) noexcept {
    const auto lo = static_cast<long long>(k.Low);
    const auto hi = static_cast<long long>(k.High);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}
SORVEX_TARGET_512 SORVEX_INLINE __m512i Fold512(__m512i x, __m512i k, __m512i next) noexcept {
    // 0x96: the exclusive or of all three operands.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

// The two 256-bit halves, lower first. Through memory, since GCC 12's
// extracting and casting intrinsics warn over their own placeholder
// operand; the store forwards to the loads.
struct Halves256 {
    __m256i Lower;
    __m256i Upper;
};
SORVEX_TARGET_512 SORVEX_INLINE Halves256 Split512(__m512i x) noexcept {
    std::uint8_t bytes[64];
    _mm512_storeu_si512(bytes, x);
    return {Load256(bytes), Load256(bytes + 32)};
}

// Four 512-bit accumulators, 256 bytes a round; n is at least 256 and a
// multiple of 16.
SORVEX_TARGET_512 std::uint32_t Update512(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
    __m512i x1 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x2 = Load512(p + 64);
    __m512i x3 = Load512(p + 128);
    __m512i x4 = Load512(p + 192);
    p += 256;
    n -= 256;

    __m512i k = Pair512(kFold2048);
    for (; n >= 256; p += 256, n -= 256) {
        x1 = Fold512(x1, k, Load512(p));
        x2 = Fold512(x2, k, Load512(p + 64));
        x3 = Fold512(x3, k, Load512(p + 128));
        x4 = Fold512(x4, k, Load512(p + 192));
    }
    k = Pair512(kFold512);
    x1 = Fold512(x1, k, x2);
    x1 = Fold512(x1, k, x3);
    x1 = Fold512(x1, k, x4);
    for (; n >= 64; p += 64, n -= 64) x1 = Fold512(x1, k, Load512(p));

    // Each of the first three lanes over its distance onto the last one:
    // the lower half of the register folds onto the upper one as two
    // 256-bit lanes (256 bits apart), then as in the 256-bit path.
    const Halves256 halves = Split512(x1);
    const __m256i y = Fold256(halves.Lower, Pair256(kFold256), halves.Upper);
    const __m128i x = Fold128(_mm256_castsi256_si128(y), Pair128(kFold128), _mm256_extracti128_si256(y, 1));
    return Finish128(x, p, n);
}

// XCR0, the register states the operating system saves.
std::uint64_t SavedStates() noexcept {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (std::uint64_t{hi} << 32) | lo;
}

struct CpuPaths {
    bool Clmul128 = false;
    bool Vpclmul256 = false;
    bool Vpclmul512 = false;
};

CpuPaths DetectPaths() noexcept {
    CpuPaths f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool pclmul = (c & (1u << 1)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    f.Clmul128 = pclmul && sse41;
    if (!f.Clmul128 || !osxsave || !avx || __get_cpuid_max(0, nullptr) < 7) return f;
    const std::uint64_t xcr0 = SavedStates();
    const bool ymm = (xcr0 & 0x06u) == 0x06u;         // SSE and AVX state
    const bool zmm = (xcr0 & 0xE6u) == 0xE6u;         // and the opmask and upper ZMM states
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b & (1u << 5)) != 0;
    const bool avx512f = (b & (1u << 16)) != 0;
    const bool vpclmul = (c & (1u << 10)) != 0;
    f.Vpclmul256 = ymm && avx2 && vpclmul;
    f.Vpclmul512 = f.Vpclmul256 && zmm && avx512f;
    return f;
}

const CpuPaths& Paths() noexcept {
    static const CpuPaths paths = DetectPaths();
    return paths;
}

#endif

} // namespace

bool Crc32PathAvailable(Crc32Path path) noexcept {
    switch (path) {
    case Crc32Path::Sliced: return true;
#if defined(SORVEX_CRC32_CLMUL)
    case Crc32Path::Clmul128: return Paths().Clmul128;
    case Crc32Path::Vpclmul256: return Paths().Vpclmul256;
    case Crc32Path::Vpclmul512: return Paths().Vpclmul512;
#else
    default: return false;
#endif
    }
    return false;
}

Crc32Path Crc32WidestPath() noexcept {
    for (Crc32Path p : {Crc32Path::Vpclmul512, Crc32Path::Vpclmul256, Crc32Path::Clmul128})
        if (Crc32PathAvailable(p)) return p;
    return Crc32Path::Sliced;
}

std::uint32_t Crc32On(Crc32Path path, Bytes data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#if defined(SORVEX_CRC32_CLMUL)
    // Each fold needs its four accumulators filled; below that its set-up
    // costs more than it saves. The folds take whole 16-byte blocks.
    const CpuPaths& cpu = Paths();
    const std::size_t bulk = n & ~std::size_t{15};
    std::uint32_t (*update)(std::uint32_t, const std::uint8_t*, std::size_t) noexcept = nullptr;
    if (path >= Crc32Path::Vpclmul512 && cpu.Vpclmul512 && bulk >= 256)
        update = Update512;
    else if (path >= Crc32Path::Vpclmul256 && cpu.Vpclmul256 && bulk >= 128)
        update = Update256;
    else if (path >= Crc32Path::Clmul128 && cpu.Clmul128 && bulk >= 64)
        update = Update128;
    if (update != nullptr) {
        crc = update(crc, p, bulk);
        p += bulk;
        n -= bulk;
    }
#else
    (void)path;
#endif
    return ~UpdateSliced(crc, p, n);
}

std::uint32_t Crc32(Bytes data) noexcept {
    // A header is too short for any fold: straight to the slices, without
    // the look-up of the path.
    if (data.size() < 64) return ~UpdateSliced(0xFFFFFFFFu, data.data(), data.size());
    static const Crc32Path widest = Crc32WidestPath();
    return Crc32On(widest, data);
}

std::uint32_t Crc32Reference(Bytes data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) crc = kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

} // namespace sorvex_impl
