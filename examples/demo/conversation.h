// SPDX-License-Identifier: Apache-2.0
// What the demo's client and server agree on before they meet: the server
// key id, the payloads they send, and how long either waits for the other.
#pragma once

#include "sorvex.h"

#include "tool_crypto.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvex::demo {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kServerKeyId = 7;
constexpr std::uint8_t kCacheCapacity = 16;
// Each wait for the peer (a frame, a connection, the key from the parent);
// a side that waits longer gives up, so the demo always stops by itself.
constexpr std::chrono::seconds kWaitLimit{10};

// The application payload of the client's request.
Bytes RequestPayload();

// Data message `index` (1-based) of `sender`, `size` bytes of readable text.
// Both sides compute it, so the receiver checks every byte it opens.
Bytes Message(const std::string& sender, std::uint32_t index, std::uint32_t size);

// The host's own copy of a key, wiped when it goes out of scope on every
// path: the library keeps what it needs in its own memory.
template <std::size_t N>
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { sorvex_tools::Wipe(bytes_.data(), N); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

struct SessionCloser {
    void operator()(Sorvex_SessionObject* s) const noexcept { (void)Sorvex_DestroySession(s); }
};
using SessionHandle = std::unique_ptr<Sorvex_SessionObject, SessionCloser>;

} // namespace sorvex::demo
