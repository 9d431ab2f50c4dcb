// SPDX-License-Identifier: Apache-2.0
// What every benchmark shares: the key pairs, the handshake packages built
// once, and the library configuration each benchmark asks for.
#pragma once

#include "sorvex.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

inline constexpr std::uint32_t kServerKeyId = 7;
inline constexpr std::uint8_t kCacheCapacity = 16;

struct KeyPair {
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> Public{};
    std::vector<std::uint8_t> Private;
};

struct SessionDeleter {
    void operator()(Sorvex_SessionObject* s) const noexcept { (void)Sorvex_DestroySession(s); }
};
using SessionPtr = std::unique_ptr<Sorvex_SessionObject, SessionDeleter>;

struct Fixture {
    KeyPair Client;
    KeyPair Server;
    std::array<std::uint8_t, 32> SessionKey{};
    std::array<std::uint8_t, 32> MasterKey{}; // ECDH of the two pairs
    std::vector<std::uint8_t> Request;        // client -> server, no payload
    std::vector<std::uint8_t> Update;         // server -> client answer
};

// Generates the keys and runs one handshake to capture its packages.
// Throws when the library refuses a step.
void PrepareFixture();
[[nodiscard]] const Fixture& Shared() noexcept;

enum class Role : std::uint32_t { Client = 0, Server = 1 };

// Puts the library into a role with a master key cache of the given
// capacity (0 turns the cache off), with both key pairs installed and the
// cache empty. Does nothing when that is already the configuration, unless
// freshCache asks for the cache to be emptied.
void Configure(Role role, std::uint8_t capacity, bool freshCache = false);

// A Session holding the fixture's session and master keys, as after a
// handshake. Throws when no Session can be created.
[[nodiscard]] SessionPtr DataSession();

// Throws std::runtime_error naming the step when result is not 0.
void Check(std::uint32_t result, const char* step);

// Bytes i * 7 + 3: the body the data path and scaling benchmarks seal.
[[nodiscard]] std::vector<std::uint8_t> Payload(std::uint32_t size);

// No Session key pair matches the request: the next server reception on
// the Session cannot take its own master key and must use the cache or
// derive.
[[nodiscard]] inline std::uint32_t ForgetKeyPair(Sorvex_Session session) {
    static const std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> kNoPeer{};
    static const std::array<std::uint8_t, SORVEX_KEY_SIZE> kNoKey{};
    return Sorvex_SetKeyPairForSession(session, 0, kNoPeer.data(), kNoKey.data());
}

// One reception of a handshake package the fixture captured (Request or
// Update, neither of which has a body).
[[nodiscard]] inline std::uint32_t Receive(Sorvex_Session session, const std::vector<std::uint8_t>& package) {
    std::uint8_t out[16];
    std::uint32_t outLength = 0;
    const std::uint32_t r =
        Sorvex_DecECDHPackage(session, package.data(), static_cast<std::uint32_t>(package.size()), out, &outLength);
    benchmark::DoNotOptimize(out);
    return r;
}

} // namespace bench
