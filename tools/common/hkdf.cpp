// SPDX-License-Identifier: Apache-2.0
#include "tool_crypto.h"

#include <algorithm>

namespace sorvex_tools {

// Derives out.size() bytes in two steps: HMAC condenses salt and ikm into prk, then runs in a
// chain under prk, each block feeding the next. A failure in the chain wipes out.
bool HkdfSha256(ByteSpan salt, ByteSpan ikm, std::string_view info, std::span<std::uint8_t> out) {
    if (out.size() > 255 * 32) return false;
    const Digest zeros{};
    Digest prk{};
    if (!HmacSha256(salt.empty() ? ByteSpan(zeros) : salt, {ikm}, prk)) return false;
    const ByteSpan infoBytes(reinterpret_cast<const std::uint8_t*>(info.data()), info.size());
    Digest block{};
    std::size_t done = 0;
    bool ok = true;
    for (std::uint8_t counter = 1; ok && done < out.size(); ++counter) {
        const std::uint8_t c[1] = {counter};
        // block is input and output at once, which works because HmacSha256 reads every part
        // before writing the digest.
        ok = HmacSha256(prk, {ByteSpan(block.data(), done == 0 ? 0 : block.size()), infoBytes, ByteSpan(c)}, block);
        // For 40 bytes, the rounds copy 32 and then 8.
        const std::size_t n = std::min(block.size(), out.size() - done);
        std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    Wipe(prk.data(), prk.size());
    Wipe(block.data(), block.size());
    if (!ok) Wipe(out.data(), out.size());
    return ok;
}

} // namespace sorvex_tools
