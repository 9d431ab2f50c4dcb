// SPDX-License-Identifier: Apache-2.0
// The AEADs a user could pick instead of the library for the data path:
// libsodium's crypto_aead_chacha20poly1305_ietf and OpenSSL's
// chacha20-poly1305 through EVP. Each seals a body with a fresh nonce and
// opens it again, checking the tag, as one seal + open of the library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

inline constexpr std::size_t kAeadTagSize = 16;

// libsodium keeps no state: the key goes in with every call.
struct SodiumAead {
    explicit SodiumAead(const std::uint8_t* key);
    // in to sealed (size + 16 bytes) and back to out; false when the tag is refused.
    bool SealOpen(const std::uint8_t* in, std::size_t size, std::uint8_t* sealed, std::uint8_t* out);
    std::uint8_t Key[32];
    std::uint64_t Counter = 0;
};

// One EVP context per direction, keyed once; per package only the nonce is set.
struct OpenSslAead {
    explicit OpenSslAead(const std::uint8_t* key);
    ~OpenSslAead();
    OpenSslAead(const OpenSslAead&) = delete;
    OpenSslAead& operator=(const OpenSslAead&) = delete;
    bool SealOpen(const std::uint8_t* in, std::size_t size, std::uint8_t* sealed, std::uint8_t* out);
    struct State;
    std::unique_ptr<State> S;
};

} // namespace bench
