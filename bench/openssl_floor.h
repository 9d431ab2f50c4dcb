// SPDX-License-Identifier: Apache-2.0
// The floors on OpenSSL 3: the least each operation costs on the backend
// the library runs on by default, measured beside the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench {

// A bare EVP_PKEY_derive on a context prepared once (own key and peer key
// set): the floor of an uncached master key derivation.
struct FloorDerive {
    FloorDerive(const std::uint8_t* ownScalar, const std::uint8_t* peerPoint);
    ~FloorDerive();
    bool Step();
    struct State;
    std::unique_ptr<State> S;
};

// A bare EVP_PKEY_generate on a kept P-256 keygen context.
struct FloorGenerate {
    FloorGenerate();
    ~FloorGenerate();
    bool Step();
    struct State;
    std::unique_ptr<State> S;
};

// ChaCha20 alone on a context keyed once, with only the IV set per package.
struct FloorChaCha20 {
    explicit FloorChaCha20(const std::uint8_t* key);
    ~FloorChaCha20();
    bool Crypt(std::uint32_t sequence, const std::uint8_t* in, std::size_t length, std::uint8_t* out);
    struct State;
    std::unique_ptr<State> S;
};

} // namespace bench
