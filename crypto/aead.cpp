// SPDX-License-Identifier: Apache-2.0
// ChaCha20-Poly1305 (RFC 8439 section 2.8), written once above the
// backends' ChaCha20 and Poly1305: the stream is keyed once per state and
// restarted per message; block 0 of the message's stream is the one-time
// Poly1305 key, the body's keystream starts at block 1. Opening checks the
// tag in constant time before anything reaches its output.
#include "crypto/crypto.h"

#include "backend_state.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

struct AeadState {
    ChaCha20 Stream;
    Poly1305 Mac;
};

void AeadStateDeleter::operator()(AeadState* state) const noexcept {
    delete state; // each state wipes itself
}

namespace {

constexpr std::size_t kBlockSize = kChaChaBlockSize;
constexpr std::uint8_t kZeros[kBlockSize] = {};

// A message's first bytes are worked on in one piece: block 0 of its
// stream (the one-time key) and up to kOnePass bytes of text go through
// the stream in one call, and the tag's input (associated data of up to
// kHeadRoom bytes, padded, in front of the ciphertext; padding and the
// lengths after it) then stands in one run of bytes, one MAC update. Each
// call into the dependency costs its dispatch, which on a short message
// costs as much as the arithmetic. A text that fits is streamed up to a
// whole number of blocks (the keystream past its end is thrown away).
// A text longer than kOnePass continues the stream for the rest; longer
// associated data is absorbed on its own.
constexpr std::size_t kOnePass = 1280;
constexpr std::size_t kHeadRoom = kBlockSize - 32; // the one-time key keeps the first 32 bytes
constexpr std::size_t kTailSize = 16 + 16;         // the text's padding, then both lengths

// [0, 64): stream block 0, then the padded associated data at its end;
// [64, 64 + n): the first n bytes of text; then the tail.
struct Message {
    ScratchBytes<kBlockSize + kOnePass + kTailSize> Work; // wiped over Work.Used
    std::size_t Streamed = 0;                             // the bytes that go through the stream
    std::uint8_t* bytes() noexcept { return Work.Bytes; }
    std::uint8_t* text() noexcept { return Work.Bytes + kBlockSize; }
};

constexpr std::size_t PadTo16(std::size_t n) noexcept {
    return (16 - n % 16) % 16;
}

// Loads block 0's input (zeros) and the first bytes of text into m, a
// whole text padded with zeros to a whole block; returns how many bytes of
// text it took.
std::size_t Load(Message& m, Bytes text) noexcept {
    static_assert(kOnePass % kBlockSize == 0 && kTailSize < kBlockSize);
    const std::size_t first = std::min(text.size(), kOnePass);
    const std::size_t loaded = kBlockSize + first;
    m.Streamed = first == text.size() ? WholeChaChaBlocks(loaded) : loaded;
    std::memset(m.bytes(), 0, kBlockSize);
    if (first != 0) std::memcpy(m.text(), text.data(), first);
    std::memset(m.bytes() + loaded, 0, m.Streamed - loaded);
    m.Work.Used = m.Streamed;
    return first;
}

// The tag over aad and ciphertext, each padded with zeros to a multiple of
// 16 bytes, then both lengths as 64-bit little-endian numbers. m holds the
// first `first` bytes of the ciphertext after its block 0, whose input
// bytes are no longer needed: the padded associated data goes right in
// front of them when it fits, the tail right after them when the whole
// ciphertext is there, so that the common message is one update.
Result Tag(Poly1305& mac, Bytes aad, Bytes ciphertext, Message& m, std::size_t first, std::uint8_t* tag) noexcept {
    const std::size_t aadPadded = aad.size() + PadTo16(aad.size());
    std::uint8_t* from = m.text();
    if (aadPadded <= kHeadRoom) {
        from -= aadPadded;
        std::memset(from, 0, aadPadded);
        if (!aad.empty()) std::memcpy(from, aad.data(), aad.size());
    } else {
        if (Result r = Poly1305Update(mac, aad); r != Sorvex_Ok) return r;
        if (Result r = Poly1305Update(mac, Bytes(kZeros, PadTo16(aad.size()))); r != Sorvex_Ok) return r;
    }
    std::uint8_t* to = m.text() + first;
    if (first != ciphertext.size()) {
        if (Result r = Poly1305Update(mac, Bytes(from, static_cast<std::size_t>(to - from))); r != Sorvex_Ok) return r;
        if (Result r = Poly1305Update(mac, ciphertext.subspan(first)); r != Sorvex_Ok) return r;
        from = to;
    }
    const std::size_t textPad = PadTo16(ciphertext.size());
    const auto aadLength = static_cast<std::uint64_t>(aad.size());
    const auto textLength = static_cast<std::uint64_t>(ciphertext.size());
    std::memset(to, 0, textPad);
    StoreU32le(to + textPad, static_cast<std::uint32_t>(aadLength));
    StoreU32le(to + textPad + 4, static_cast<std::uint32_t>(aadLength >> 32));
    StoreU32le(to + textPad + 8, static_cast<std::uint32_t>(textLength));
    StoreU32le(to + textPad + 12, static_cast<std::uint32_t>(textLength >> 32));
    to += textPad + 16;
    if (Result r = Poly1305Update(mac, Bytes(from, static_cast<std::size_t>(to - from))); r != Sorvex_Ok) return r;
    return Poly1305Finish(mac, tag);
}

} // namespace

Result AeadSetKey(AeadHandle& state, const std::uint8_t* key) noexcept {
    if (!state) {
        AeadHandle made(new (std::nothrow) AeadState);
        if (!made) return Sorvex_ErrOutOfMemory;
        if (Result r = ChaCha20SetKey(made->Stream, key); r != Sorvex_Ok) return r;
        state = std::move(made);
        return Sorvex_Ok;
    }
    return ChaCha20SetKey(state->Stream, key);
}

Result AeadSeal(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
                std::uint8_t* tag) noexcept {
    Message m;
    const std::size_t first = Load(m, plaintext);
    if (Result r = ChaCha20Start(state.Stream, nonce, 0); r != Sorvex_Ok) return r;
    if (Result r = ChaCha20Update(state.Stream, Bytes(m.bytes(), m.Streamed), m.bytes()); r != Sorvex_Ok) return r;
    if (first != plaintext.size())
        if (Result r = ChaCha20Update(state.Stream, plaintext.subspan(first), out + first); r != Sorvex_Ok) return r;
    // Only the one-time key is left to wipe: the text is ciphertext now.
    m.Work.Used = kBlockSize;
    if (first != 0) std::memcpy(out, m.text(), first);
    if (Result r = Poly1305Start(state.Mac, m.bytes()); r != Sorvex_Ok) return r;
    return Tag(state.Mac, aad, Bytes(out, plaintext.size()), m, first, tag);
}

Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
                std::uint8_t* out) noexcept {
    // The stream runs from sealed (block 0's zeros, the ciphertext) into
    // opened (the one-time key, the plaintext), which stays here until
    // the tag has been checked; sealed then carries the tag's input.
    Message sealed;
    Message opened;
    const std::size_t first = Load(sealed, ciphertext);
    opened.Work.Used = sealed.Work.Used;
    sealed.Work.Used = 0; // public bytes only
    if (Result r = ChaCha20Start(state.Stream, nonce, 0); r != Sorvex_Ok) return r;
    if (Result r = ChaCha20Update(state.Stream, Bytes(sealed.bytes(), sealed.Streamed), opened.bytes()); r != Sorvex_Ok)
        return r;
    Secret<kAeadTagSize> computed;
    if (Result r = Poly1305Start(state.Mac, opened.bytes()); r != Sorvex_Ok) return r;
    if (Result r = Tag(state.Mac, aad, ciphertext, sealed, first, computed.data()); r != Sorvex_Ok) return r;
    if (!EqualConstTime(computed.data(), tag, kAeadTagSize)) return Sorvex_ErrTagMismatch;
    if (first != 0) std::memcpy(out, opened.text(), first);
    if (first == ciphertext.size()) return Sorvex_Ok;
    return ChaCha20Update(state.Stream, ciphertext.subspan(first), out + first);
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
