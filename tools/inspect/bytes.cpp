// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

namespace sorvex::inspect {

// Converts between raw bytes and hex text, and judges whether content is hex at all. DecodeHex and
// LooksLikeHex both start with WithoutPrefix and share HexValue and IsSeparator, so they agree on
// what a digit and a separator are. LooksLikeHex looks only at the characters, not at their
// pairing, so text it accepts can still fail in DecodeHex.
std::string ByteCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == '-';
}

std::string_view WithoutPrefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSeparator(text[i])) ++i;
    // The loop stops with i at most text.size(), so the subtraction cannot wrap. Only one prefix
    // is dropped; a later x is an invalid digit.
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    return text.substr(i);
}

} // namespace

std::string ToHex(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<Bytes> DecodeHex(std::string_view text, std::string& error) {
    text = WithoutPrefix(text);
    Bytes out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsSeparator(c)) {
            // A pending high digit means the pair is incomplete: "24 02" passes, "2 4" fails at
            // character 2.
            if (high >= 0) {
                error = "a hex byte is split by a separator at character " + std::to_string(i + 1);
                return std::nullopt;
            }
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) {
            error = "not a hex digit at character " + std::to_string(i + 1);
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            // For "a5", high is 10 and v is 5, giving 0xA5.
            out.push_back(static_cast<std::uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "odd number of hex digits";
        return std::nullopt;
    }
    if (out.empty()) {
        error = "no hex digits";
        return std::nullopt;
    }
    return out;
}

bool LooksLikeHex(ByteSpan content) {
    const std::string_view text = WithoutPrefix(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    // Stays false for empty or separator-only content, which is then treated as binary.
    bool digit = false;
    for (const char c : text) {
        if (HexValue(c) >= 0) {
            digit = true;
        } else if (!IsSeparator(c)) {
            return false;
        }
    }
    return digit;
}

} // namespace sorvex::inspect
