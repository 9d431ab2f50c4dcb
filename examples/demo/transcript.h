// SPDX-License-Identifier: Apache-2.0
// The readable record of the demo: one line per step, prefixed with the side
// that took it. Both sides print to the same standard output, each line in
// one write, and only between receiving a frame and sending the next, so
// the lines come out in the order the steps happened.
#pragma once

#include "conversation.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace sorvex::demo {

using Duration = std::chrono::steady_clock::duration;

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    Duration Elapsed() const { return std::chrono::steady_clock::now() - start_; }

private:
    std::chrono::steady_clock::time_point start_;
};

class Transcript {
public:
    explicit Transcript(std::string side) : side_(std::move(side)) {}
    void Step(const std::string& label, const std::string& text) const;
    void Step(const std::string& label, const std::string& text, Duration took) const;
    // Prints the failed step and returns the process's failure exit code.
    int Fail(const std::string& label, const std::string& text) const;

private:
    std::string side_;
};

// Writes one whole line to standard output in a single write.
void PrintLine(const std::string& line);

// "3 bytes: 24 01 00 ..." style preview of the first bytes.
std::string HexPreview(const std::uint8_t* data, std::size_t size, std::size_t shown = 11);
inline std::string HexPreview(const Bytes& b, std::size_t shown = 11) { return HexPreview(b.data(), b.size(), shown); }
// The first characters of a text payload, quoted.
std::string TextPreview(const Bytes& b, std::size_t shown = 24);
// First 8 hex digits of the SHA-256 of a key: enough to compare two sides
// by eye, nothing that helps to recover the key.
std::string Fingerprint(const std::uint8_t* key, std::size_t size);
// "9 (Sorvex_ErrTagMismatch)".
std::string ResultName(std::uint32_t code);
std::string FormatDuration(Duration d);
// "1 byte", "2 bytes".
std::string Count(std::size_t n, const std::string& unit);

} // namespace sorvex::demo
