// SPDX-License-Identifier: Apache-2.0
// A 32-byte key as 64 hex digits and a newline, in a buffer that is wiped
// when it goes, like the host's other copies of keys: for the key files of
// --save-packages and the lines of --key-log.
#pragma once

#include "sorvex.h"

#include "tool_crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvex::demo {

class KeyHex {
public:
    explicit KeyHex(const std::uint8_t* key) {
        static const char digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < SORVEX_KEY_SIZE; ++i) {
            text_[2 * i] = static_cast<std::uint8_t>(digits[key[i] >> 4]);
            text_[2 * i + 1] = static_cast<std::uint8_t>(digits[key[i] & 0xF]);
        }
        text_[2 * SORVEX_KEY_SIZE] = '\n';
    }
    KeyHex(const KeyHex&) = delete;
    KeyHex& operator=(const KeyHex&) = delete;
    ~KeyHex() { sorvex_tools::Wipe(text_.data(), text_.size()); }
    // The digits and the newline.
    const std::uint8_t* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    // The digits alone.
    static constexpr std::size_t kDigits = 2 * SORVEX_KEY_SIZE;

private:
    std::array<std::uint8_t, 2 * SORVEX_KEY_SIZE + 1> text_{};
};

} // namespace sorvex::demo
