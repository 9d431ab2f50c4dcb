// SPDX-License-Identifier: Apache-2.0
// The package body's ChaCha20: block counter 0, the nonce the sequence
// number little-endian followed by 8 zero bytes. Keyed once per state;
// each package only restarts the stream.
#include "crypto/crypto.h"

#include "backend_state.h"

#include <cstring>
#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

struct CipherState {
    ChaCha20 Stream;
};

void CipherStateDeleter::operator()(CipherState* state) const noexcept {
    delete state; // wipes key and keystream
}

Result CipherSetKey(CipherHandle& state, const std::uint8_t* key) noexcept {
    if (!state) {
        CipherHandle made(new (std::nothrow) CipherState);
        if (!made) return Sorvex_ErrOutOfMemory;
        if (Result r = ChaCha20SetKey(made->Stream, key); r != Sorvex_Ok) return r;
        state = std::move(made);
        return Sorvex_Ok;
    }
    return ChaCha20SetKey(state->Stream, key);
}

namespace {

// Bodies up to this length that end in a partial block go through the
// stream as whole blocks from a copy: the dependency would otherwise make
// the partial block's keystream in a second pass of its own, which costs
// more than copying the body in and out.
constexpr std::size_t kPaddedMax = 1280;

} // namespace

Result CipherCrypt(CipherState& state, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    std::uint8_t nonce[kChaChaNonceSize] = {};
    StoreU32le(nonce, sequence);
    if (Result r = ChaCha20Start(state.Stream, nonce, 0); r != Sorvex_Ok) return r;
    if (in.size() % kChaChaBlockSize == 0 || in.size() > kPaddedMax) return ChaCha20Update(state.Stream, in, out);
    const std::size_t padded = WholeChaChaBlocks(in.size());
    ScratchBytes<kPaddedMax> work; // plaintext on one side or the other
    work.Used = padded;
    std::memcpy(work.Bytes, in.data(), in.size());
    std::memset(work.Bytes + in.size(), 0, padded - in.size());
    if (Result r = ChaCha20Update(state.Stream, Bytes(work.Bytes, padded), work.Bytes); r != Sorvex_Ok) return r;
    std::memcpy(out, work.Bytes, in.size());
    return Sorvex_Ok;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
