// SPDX-License-Identifier: Apache-2.0
// Received packages in tests: exactly sized heap copies (so that
// AddressSanitizer reports any access past an end), a record of what a
// reception wrote, and packages with extension bytes inserted. Used with the
// exports and with the internal operations.
#pragma once

#include "support/test_bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvex_impl::test {

template <std::size_t N>
ByteVector Vec(const std::array<std::uint8_t, N>& a) {
    return ByteVector(a.begin(), a.end());
}

// The package with the extension bytes inserted after byte 2 and E set to
// their number; the tag is not touched.
inline ByteVector InsertExtension(const ByteVector& package, const ByteVector& extension) {
    ByteVector out(package.begin(), package.begin() + 3);
    out[2] = static_cast<std::uint8_t>(extension.size());
    out.insert(out.end(), extension.begin(), extension.end());
    out.insert(out.end(), package.begin() + 3, package.end());
    return out;
}

// Exactly n bytes on the heap. new[] of 0 bytes still gives a distinct,
// non-null pointer, so an empty buffer is not mistaken for an absent one.
class HeapBytes {
public:
    explicit HeapBytes(std::size_t n, std::uint8_t fill = 0) : bytes_(new std::uint8_t[n]), size_(n) {
        std::fill_n(bytes_.get(), n, fill);
    }
    HeapBytes(const std::uint8_t* data, std::size_t n) : bytes_(new std::uint8_t[n]), size_(n) {
        std::copy_n(data, n, bytes_.get());
    }
    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    ByteVector ToVector() const { return ByteVector(bytes_.get(), bytes_.get() + size_); }
    bool AllEqual(std::uint8_t value) const {
        return std::all_of(bytes_.get(), bytes_.get() + size_, [value](std::uint8_t b) { return b == value; });
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

inline constexpr std::uint8_t kSentinel = 0xA5;
inline constexpr std::uint32_t kUntouchedLength = 0xDEADBEEF;

// The outcome of one reception (or of one request update, which writes
// its package the same way).
struct Received {
    std::uint32_t Code = 0;
    std::uint32_t OutLength = kUntouchedLength;
    ByteVector Out;          // the whole out buffer after the call
    bool OutUntouched = false;

    ByteVector Body() const {
        return ByteVector(Out.begin(), Out.begin() + std::min<std::size_t>(OutLength, Out.size()));
    }
    bool Untouched() const { return OutUntouched && OutLength == kUntouchedLength; }
};

// The body length a header announces, 0 when the input does not hold it.
inline std::size_t AnnouncedBodyLength(const std::uint8_t* package, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t e = package[2];
    if (size < e + 5) return 0;
    return std::size_t{package[3 + e]} << 8 | package[4 + e];
}

// Hands package to decode(in, length, out, outLength) from an exactly sized
// heap copy, with an out buffer exactly as large as the body its header
// announces, both filled beforehand so that untouched outputs show.
template <typename Decode>
Received ReceiveWith(Decode decode, const std::uint8_t* package, std::size_t size) {
    HeapBytes in(package, size);
    HeapBytes out(AnnouncedBodyLength(package, size), kSentinel);
    Received r;
    r.Code = decode(in.data(), static_cast<std::uint32_t>(size), out.data(), &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    return r;
}

} // namespace sorvex_impl::test
