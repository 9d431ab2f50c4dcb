// SPDX-License-Identifier: Apache-2.0
// ChaCha20-Poly1305 (RFC 8439 section 2.8), written once above the
// backends' ChaCha20 and Poly1305: the stream is keyed once per state and
// restarted per message; block 0 of the message's stream is the one-time
// Poly1305 key, the body's keystream starts at block 1. Opening checks the
// tag in constant time before anything is decrypted.
#include "crypto/crypto.h"

#include "backend_state.h"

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

constexpr std::uint8_t kZeros[64] = {};

// Restarts the stream at block 0 of nonce and takes the one-time key from
// it; the stream then stands at block 1.
Result StartMessage(AeadState& state, const std::uint8_t* nonce) noexcept {
    Secret<sizeof kZeros> block;
    if (Result r = ChaCha20Start(state.Stream, nonce, 0); r != Sorvex_Ok) return r;
    if (Result r = ChaCha20Update(state.Stream, Bytes(kZeros), block.data()); r != Sorvex_Ok) return r;
    return Poly1305Start(state.Mac, block.data());
}

constexpr std::size_t PadTo16(std::size_t n) noexcept {
    return (16 - n % 16) % 16;
}

// The tag over aad and ciphertext, each padded with zeros to a multiple of
// 16 bytes, then both lengths as 64-bit little-endian numbers. Short
// associated data (the profile's is 12 bytes) goes in one update with its
// padding, the ciphertext's padding in one with the lengths: each update
// costs the dependency's dispatch.
Result Tag(AeadState& state, Bytes aad, Bytes ciphertext, std::uint8_t* tag) noexcept {
    Poly1305& mac = state.Mac;
    const std::size_t aadPad = PadTo16(aad.size());
    if (aad.size() + aadPad <= sizeof kZeros) {
        std::uint8_t head[sizeof kZeros] = {};
        if (!aad.empty()) std::memcpy(head, aad.data(), aad.size());
        if (Result r = Poly1305Update(mac, Bytes(head, aad.size() + aadPad)); r != Sorvex_Ok) return r;
    } else {
        if (Result r = Poly1305Update(mac, aad); r != Sorvex_Ok) return r;
        if (Result r = Poly1305Update(mac, Bytes(kZeros, aadPad)); r != Sorvex_Ok) return r;
    }
    std::uint8_t tail[16 + 16] = {};
    const std::size_t textPad = PadTo16(ciphertext.size());
    const auto aadLength = static_cast<std::uint64_t>(aad.size());
    const auto textLength = static_cast<std::uint64_t>(ciphertext.size());
    StoreU32le(tail + textPad, static_cast<std::uint32_t>(aadLength));
    StoreU32le(tail + textPad + 4, static_cast<std::uint32_t>(aadLength >> 32));
    StoreU32le(tail + textPad + 8, static_cast<std::uint32_t>(textLength));
    StoreU32le(tail + textPad + 12, static_cast<std::uint32_t>(textLength >> 32));
    if (Result r = Poly1305Update(mac, ciphertext); r != Sorvex_Ok) return r;
    if (Result r = Poly1305Update(mac, Bytes(tail, textPad + 16)); r != Sorvex_Ok) return r;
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
    if (Result r = StartMessage(state, nonce); r != Sorvex_Ok) return r;
    if (Result r = ChaCha20Update(state.Stream, plaintext, out); r != Sorvex_Ok) return r;
    return Tag(state, aad, Bytes(out, plaintext.size()), tag);
}

Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
                std::uint8_t* out) noexcept {
    if (Result r = StartMessage(state, nonce); r != Sorvex_Ok) return r;
    Secret<kAeadTagSize> computed;
    if (Result r = Tag(state, aad, ciphertext, computed.data()); r != Sorvex_Ok) return r;
    if (!EqualConstTime(computed.data(), tag, kAeadTagSize)) return Sorvex_ErrTagMismatch;
    return ChaCha20Update(state.Stream, ciphertext, out);
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
