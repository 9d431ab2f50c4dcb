// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA-256 (RFC 2104), HKDF-SHA-256 (RFC 5869) and SHA-256 of parts,
// written once above the backends' SHA-256. The key's inner and outer pad
// states are computed once per key and kept; each tag copies them into a
// work state in place, so a tag costs two SHA-256 compressions beyond the
// message and no allocation.
#include "crypto/crypto.h"

#include "backend_state.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

struct HmacState {
    Sha256 Inner; // has absorbed key XOR ipad
    Sha256 Outer; // has absorbed key XOR opad
    Sha256 Work;  // each tag starts as a copy of Inner, then of Outer
};

void HmacStateDeleter::operator()(HmacState* state) const noexcept {
    delete state; // each state wipes itself
}

namespace {

Result Absorb(Sha256& state, Bytes data) noexcept {
    if (Result r = Sha256Start(state); r != Sorvex_Ok) return r;
    return Sha256Update(state, data);
}

// Keys the pads of state; a key longer than a block is its digest.
Result Key(HmacState& state, Bytes key) noexcept {
    Secret<kDigestSize> hashed;
    if (key.size() > kSha256BlockSize) {
        if (Result r = Sha256Of({key}, hashed.data()); r != Sorvex_Ok) return r;
        key = Bytes(hashed.Bytes);
    }
    Secret<kSha256BlockSize> ipad;
    Secret<kSha256BlockSize> opad;
    for (std::size_t i = 0; i < kSha256BlockSize; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        ipad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x36);
        opad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x5c);
    }
    if (Result r = Absorb(state.Inner, Bytes(ipad.Bytes)); r != Sorvex_Ok) return r;
    return Absorb(state.Outer, Bytes(opad.Bytes));
}

} // namespace

Result HmacSetKey(HmacHandle& state, Bytes key) noexcept {
    if (!state) {
        HmacHandle made(new (std::nothrow) HmacState);
        if (!made) return Sorvex_ErrOutOfMemory;
        if (Result r = Key(*made, key); r != Sorvex_Ok) return r;
        state = std::move(made);
        return Sorvex_Ok;
    }
    return Key(*state, key);
}

Result HmacComputeParts(HmacState& state, std::initializer_list<Bytes> parts, std::uint8_t* tag) noexcept {
    Secret<kDigestSize> inner;
    Sha256& work = state.Work;
    if (Result r = Sha256Copy(work, state.Inner); r != Sorvex_Ok) return r;
    for (Bytes part : parts)
        if (Result r = Sha256Update(work, part); r != Sorvex_Ok) return r;
    if (Result r = Sha256Finish(work, inner.data()); r != Sorvex_Ok) return r;
    if (Result r = Sha256Copy(work, state.Outer); r != Sorvex_Ok) return r;
    if (Result r = Sha256Update(work, Bytes(inner.Bytes)); r != Sorvex_Ok) return r;
    return Sha256Finish(work, tag);
}

Result HmacCompute(HmacState& state, Bytes message, std::uint8_t* tag) noexcept {
    return HmacComputeParts(state, {message}, tag);
}

Result Sha256Of(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept {
    Sha256 state;
    if (Result r = Sha256Start(state); r != Sorvex_Ok) return r;
    for (Bytes part : parts)
        if (Result r = Sha256Update(state, part); r != Sorvex_Ok) return r;
    return Sha256Finish(state, digest);
}

Result HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept {
    if (out.empty() || out.size() > 255 * kDigestSize) return Sorvex_ErrTagCompute;
    // Extract. An absent salt is HashLen zero bytes, which pad to the same
    // key as no bytes at all.
    HmacHandle hmac;
    if (Result r = HmacSetKey(hmac, salt); r != Sorvex_Ok) return r;
    Secret<kDigestSize> prk;
    if (Result r = HmacCompute(*hmac, ikm, prk.data()); r != Sorvex_Ok) return r;
    // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
    if (Result r = HmacSetKey(hmac, Bytes(prk.Bytes)); r != Sorvex_Ok) return r;
    Secret<kDigestSize> block;
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        const Bytes previous = counter == 1 ? Bytes() : Bytes(block.Bytes);
        if (Result r = HmacComputeParts(*hmac, {previous, info, Bytes(&counter, 1)}, block.data()); r != Sorvex_Ok)
            return r;
        const std::size_t n = std::min(kDigestSize, out.size() - done);
        std::memcpy(out.data() + done, block.data(), n);
        done += n;
    }
    return Sorvex_Ok;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
