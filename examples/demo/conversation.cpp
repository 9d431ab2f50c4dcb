// SPDX-License-Identifier: Apache-2.0
#include "conversation.h"

namespace sorvex::demo {

// Builds the demo's payloads from fixed text and arguments alone, so either side can recompute
// them.
Bytes RequestPayload() {
    const std::string text = "hello, server";
    return Bytes(text.begin(), text.end());
}

Bytes Message(const std::string& sender, std::uint32_t index, std::uint32_t size) {
    static const std::string filler = "the quick brown fox jumps over the lazy dog. ";
    std::string text = sender + " message " + std::to_string(index) + ": ";
    while (text.size() < size) text += filler;
    // Also cuts the prefix: size 6 for client gives "client", size 0 nothing.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

} // namespace sorvex::demo
