// SPDX-License-Identifier: Apache-2.0
// Byte helpers shared by every subsystem: the bounds-checked reader for
// untrusted input and its mirror, the writer of outgoing packages; secret
// wiping and the constant-time comparison used for tags and keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace sorvex_impl {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

inline constexpr std::size_t kKeySize = 32;          // master and session keys
inline constexpr std::size_t kPublicKeySize = 91;    // P-256 SubjectPublicKeyInfo
inline constexpr std::size_t kKeyBufferSize = 128;   // largest installable key DER

using Key = std::array<std::uint8_t, kKeySize>;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// Overwrites memory so that the compiler cannot drop the stores.
void Wipe(void* data, std::size_t size) noexcept;

template <typename T>
void WipeObject(T& object) noexcept {
    Wipe(&object, sizeof object);
}

// Compares two equally long ranges without branching on their contents.
[[nodiscard]] bool EqualConstTime(const std::uint8_t* a, const std::uint8_t* b,
                                  std::size_t size) noexcept;

template <std::size_t N>
[[nodiscard]] bool EqualConstTime(const std::array<std::uint8_t, N>& a,
                                  const std::array<std::uint8_t, N>& b) noexcept {
    return EqualConstTime(a.data(), b.data(), N);
}

// A fixed-size secret: never copied implicitly, wiped when it dies.
template <std::size_t N>
struct Secret {
    std::array<std::uint8_t, N> Bytes{};

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Wipe(Bytes.data(), N); }

    [[nodiscard]] std::uint8_t* data() noexcept { return Bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return Bytes.data(); }
    [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
};

using SecretKey = Secret<kKeySize>;

// A working buffer for secrets of varying length: left uninitialised, and
// wiped when it dies over the first Used bytes only, which the owner keeps
// to what may hold a secret (a short message does not pay for wiping all N).
template <std::size_t N>
struct ScratchBytes {
    std::uint8_t Bytes[N];
    std::size_t Used = 0;

    ScratchBytes() noexcept {}
    ScratchBytes(const ScratchBytes&) = delete;
    ScratchBytes& operator=(const ScratchBytes&) = delete;
    ~ScratchBytes() { Wipe(Bytes, Used); }

    [[nodiscard]] std::uint8_t* data() noexcept { return Bytes; }
};

inline void StoreU16be(std::uint8_t* out, std::uint16_t v) noexcept {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

inline void StoreU32be(std::uint8_t* out, std::uint32_t v) noexcept {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

inline void StoreU32le(std::uint8_t* out, std::uint32_t v) noexcept {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Cursor over untrusted bytes. Every read checks what is left first; a read
// that does not fit returns nothing and leaves the cursor where it was.
class ByteReader {
public:
    explicit constexpr ByteReader(Bytes input) noexcept : input_(input) {}

    [[nodiscard]] constexpr std::size_t remaining() const noexcept { return input_.size() - pos_; }
    [[nodiscard]] constexpr std::size_t position() const noexcept { return pos_; }
    // The bytes read so far, as a view into the input.
    [[nodiscard]] constexpr Bytes consumed() const noexcept { return input_.first(pos_); }

    [[nodiscard]] std::optional<std::uint8_t> u8() noexcept {
        if (remaining() < 1) return std::nullopt;
        return input_[pos_++];
    }

    [[nodiscard]] std::optional<std::uint16_t> u16be() noexcept {
        if (remaining() < 2) return std::nullopt;
        auto v = static_cast<std::uint16_t>((input_[pos_] << 8) | input_[pos_ + 1]);
        pos_ += 2;
        return v;
    }

    [[nodiscard]] std::optional<std::uint32_t> u32be() noexcept {
        if (remaining() < 4) return std::nullopt;
        std::uint32_t v = (std::uint32_t{input_[pos_]} << 24) | (std::uint32_t{input_[pos_ + 1]} << 16) |
                          (std::uint32_t{input_[pos_ + 2]} << 8) | std::uint32_t{input_[pos_ + 3]};
        pos_ += 4;
        return v;
    }

    // The next n bytes as a view into the input.
    [[nodiscard]] std::optional<Bytes> take(std::size_t n) noexcept {
        if (n > remaining()) return std::nullopt;
        Bytes view = input_.subspan(pos_, n);
        pos_ += n;
        return view;
    }

    [[nodiscard]] bool skip(std::size_t n) noexcept { return take(n).has_value(); }

    template <std::size_t N>
    [[nodiscard]] std::optional<std::array<std::uint8_t, N>> array() noexcept {
        auto view = take(N);
        if (!view) return std::nullopt;
        std::array<std::uint8_t, N> out;
        std::memcpy(out.data(), view->data(), N);
        return out;
    }

private:
    Bytes input_;
    std::size_t pos_ = 0;
};


// The mirror of ByteReader: a cursor over an output buffer that writes each
// field once, in order. A field whose value is computed later (a cipher's
// output, a MAC, a tag) is reserved where it stands and filled by the
// caller exactly once. A write that does not fit writes nothing and marks
// the writer failed, so one ok() after the last field covers them all.
class ByteWriter {
public:
    explicit constexpr ByteWriter(MutableBytes output) noexcept : output_(output) {}

    [[nodiscard]] constexpr std::size_t position() const noexcept { return pos_; }
    [[nodiscard]] constexpr std::size_t remaining() const noexcept { return output_.size() - pos_; }
    [[nodiscard]] constexpr bool ok() const noexcept { return ok_; }
    // The bytes written or reserved so far.
    [[nodiscard]] constexpr Bytes written() const noexcept { return output_.first(pos_); }

    void u8(std::uint8_t v) noexcept {
        if (MutableBytes field = reserve(1); !field.empty()) field[0] = v;
    }
    void u16be(std::uint16_t v) noexcept {
        if (MutableBytes field = reserve(2); !field.empty()) StoreU16be(field.data(), v);
    }
    void u32be(std::uint32_t v) noexcept {
        if (MutableBytes field = reserve(4); !field.empty()) StoreU32be(field.data(), v);
    }
    void put(Bytes bytes) noexcept {
        if (MutableBytes field = reserve(bytes.size()); !field.empty()) std::memcpy(field.data(), bytes.data(), bytes.size());
    }

    // The next n bytes, left for the caller to fill; empty when they do not
    // fit (and the writer is then failed).
    [[nodiscard]] MutableBytes reserve(std::size_t n) noexcept {
        if (!ok_ || n > remaining()) {
            ok_ = false;
            return {};
        }
        MutableBytes field = output_.subspan(pos_, n);
        pos_ += n;
        return field;
    }

private:
    MutableBytes output_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace sorvex_impl
