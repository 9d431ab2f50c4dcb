// SPDX-License-Identifier: Apache-2.0
// The names under which benchmarks are registered, shared by the
// registration and the ratio table that pairs each figure with its baseline.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bench {

inline constexpr std::array<std::uint32_t, 3> kDataSizes{64, 512, 1200};
inline constexpr std::array<int, 4> kThreadCounts{1, 2, 4, 8};
// Packages opened in turn before the receiving window is started afresh.
inline constexpr std::size_t kOpenRingSize = 64;

// op: seal, open, sealopen. Counters lib_ns, plain_ns (a), chacha_ns (b)
// and the ratios lib/plain, lib/chacha.
inline std::string DataName(const char* op, std::uint32_t size) {
    return std::string("data/") + op + "/" + std::to_string(size);
}

// The hardened profile's seal + open beside the base one. Counters
// hardened_ns, base_ns and hardened/base.
inline constexpr std::array<std::uint32_t, 3> kHardenedSizes{64, 512, 1200};
inline std::string HardenedName(std::uint32_t size) { return "hardened/sealopen/" + std::to_string(size); }

// Version 2 of the hardened profile beside version 1 in the same run:
// the whole handshake uncached, and seal + open. Counters v2_ns, v1_ns, v2/v1.
inline constexpr const char* kHardenedVersionsHandshake = "hardened/versions/handshake";
inline constexpr std::array<std::uint32_t, 2> kHardenedVersionSizes{64, 1200};
inline std::string HardenedVersionsDataName(std::uint32_t size) {
    return "hardened/versions/sealopen/" + std::to_string(size);
}

// Seal + open through sorvex.hpp. Counters cpp_ns (span overloads), c_ns
// (the exports), vector_ns (overloads returning vectors), cpp/c, cpp/vector.
inline constexpr std::array<std::uint32_t, 2> kCppSizes{64, 1200};
inline std::string CppName(std::uint32_t size) { return "cpp/sealopen/" + std::to_string(size); }

namespace names {
// Counters lib_ns, ecdh_ns (the bare derivation) and lib/ecdh.
inline constexpr const char* kClientBuild = "handshake/client-build";
inline constexpr const char* kServerUncached = "handshake/server-reception-uncached";
inline constexpr const char* kServerCached = "handshake/server-reception-cached";
// The cached reception on a Session created for it and destroyed after it,
// as a server that makes one Session per connection pays for it.
inline constexpr const char* kServerCachedNewSession = "handshake/server-reception-cached-new-session";
inline constexpr const char* kUpdateUncached = "handshake/update-uncached";
inline constexpr const char* kUpdateCached = "handshake/update-cached";
inline constexpr const char* kClientUncached = "handshake/client-reception-uncached";
inline constexpr const char* kClientCached = "handshake/client-reception-cached";
// Counters lib_ns, plain_ns and lib/plain.
inline constexpr const char* kKeyGen = "handshake/key-generation";

// Run on 1, 2, 4 and 8 threads.
inline constexpr const char* kScaleDataLib = "scale/data-1200/lib";
inline constexpr const char* kScaleDataNeighbours = "scale/data-1200/lib-sessions-from-one-thread";
inline constexpr const char* kScaleDataPlain = "scale/data-1200/plain";
inline constexpr const char* kScaleHandshakeLib = "scale/server-reception-uncached/lib";
inline constexpr const char* kScaleEcdhPlain = "scale/ecdh/plain";
} // namespace names

} // namespace bench
