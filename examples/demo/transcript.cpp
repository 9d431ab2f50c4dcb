// SPDX-License-Identifier: Apache-2.0
#include "transcript.h"

#include "tool_crypto.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace sorvex::demo {

// Formats the steps of the demo and writes them to standard output. Both Step forms and Fail end
// in PrintLine, which adds the newline first so that one write normally carries the whole line;
// two processes share the output, and separate writes could interleave. The remaining functions
// turn bytes, keys, result codes, times and counts into short text for those lines.
void PrintLine(const std::string& line) {
    const std::string whole = line + "\n";
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
        if (n <= 0) return; // nobody reads the transcript any more: nothing to do
        // A short write, possible on a pipe for example, is continued from where it stopped.
        done += static_cast<std::size_t>(n);
    }
}

void Transcript::Step(const std::string& label, const std::string& text) const {
    char head[40];
    // Pads the label to 12 characters so that the texts line up; an empty label makes a
    // continuation line under the step before. snprintf cuts off a head that does not fit, so a
    // long label loses its end but cannot overrun the buffer.
    std::snprintf(head, sizeof(head), "[%s] %-12s ", side_.c_str(), label.c_str());
    PrintLine(head + text);
}

void Transcript::Step(const std::string& label, const std::string& text, Duration took) const {
    Step(label, text + "  (" + FormatDuration(took) + ")");
}

// Returning the exit code lets a caller print and leave in one statement: return t.Fail(...).
int Transcript::Fail(const std::string& label, const std::string& text) const {
    Step(label, "FAILED: " + text);
    return 1;
}

std::string HexPreview(const std::uint8_t* data, std::size_t size, std::size_t shown) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size && i < shown; ++i) {
        if (i != 0) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    // Marks that bytes were left out: with shown = 2, the bytes 24 01 00 give "24 01 ..". When
    // size equals shown nothing is added, which Fingerprint relies on.
    if (size > shown) out += " ..";
    return out;
}

std::string TextPreview(const Bytes& b, std::size_t shown) {
    std::string out = "\"";
    for (std::size_t i = 0; i < b.size() && i < shown; ++i)
        out += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
    out += b.size() > shown ? "...\"" : "\"";
    return out;
}

std::string Fingerprint(const std::uint8_t* key, std::size_t size) {
    sorvex_tools::Digest digest{};
    // The placeholder is as long as a real fingerprint, and a failed hash does not stop the demo.
    // Two failures would look alike, so it says nothing about whether keys match.
    if (!sorvex_tools::Sha256({sorvex_tools::ByteSpan(key, size)}, digest)) return "????????";
    std::string out = HexPreview(digest.data(), 4, 4);
    // Four bytes come back as "xx xx xx xx"; dropping the spaces leaves the 8 digits.
    std::erase(out, ' ');
    return out;
}

std::string ResultName(std::uint32_t code) {
    // Stays in place for a code that no case lists, so the number is still printed with "unknown"
    // beside it. A new result code needs its own case here.
    const char* name = "unknown";
    switch (code) {
    case Sorvex_Ok: name = "Sorvex_Ok"; break;
    case Sorvex_ErrNullSession: name = "Sorvex_ErrNullSession"; break;
    case Sorvex_ErrBadStartMarker: name = "Sorvex_ErrBadStartMarker"; break;
    case Sorvex_ErrPackageTooShort: name = "Sorvex_ErrPackageTooShort"; break;
    case Sorvex_ErrTagMismatch: name = "Sorvex_ErrTagMismatch"; break;
    case Sorvex_ErrTagCompute: name = "Sorvex_ErrTagCompute"; break;
    case Sorvex_ErrBadFormatMarker: name = "Sorvex_ErrBadFormatMarker"; break;
    case Sorvex_ErrAes: name = "Sorvex_ErrAes"; break;
    case Sorvex_ErrDataTooLong: name = "Sorvex_ErrDataTooLong"; break;
    case Sorvex_ErrMTKeyNotFound: name = "Sorvex_ErrMTKeyNotFound"; break;
    case Sorvex_ErrDrbgSeed: name = "Sorvex_ErrDrbgSeed"; break;
    case Sorvex_ErrPkSetup: name = "Sorvex_ErrPkSetup"; break;
    case Sorvex_ErrKeyGen: name = "Sorvex_ErrKeyGen"; break;
    case Sorvex_ErrWritePBKey: name = "Sorvex_ErrWritePBKey"; break;
    case Sorvex_ErrWritePRKey: name = "Sorvex_ErrWritePRKey"; break;
    case Sorvex_ErrRandom: name = "Sorvex_ErrRandom"; break;
    case Sorvex_ErrKeyParse: name = "Sorvex_ErrKeyParse"; break;
    case Sorvex_ErrEcdh: name = "Sorvex_ErrEcdh"; break;
    case Sorvex_ErrNoServerKey: name = "Sorvex_ErrNoServerKey"; break;
    case Sorvex_ErrNotInited: name = "Sorvex_ErrNotInited"; break;
    case Sorvex_ErrInvalidParam: name = "Sorvex_ErrInvalidParam"; break;
    case Sorvex_ErrOutOfMemory: name = "Sorvex_ErrOutOfMemory"; break;
    case Sorvex_ErrReplayedPackage: name = "Sorvex_ErrReplayedPackage"; break;
    case Sorvex_ErrSequenceExhausted: name = "Sorvex_ErrSequenceExhausted"; break;
    case Sorvex_ErrProfileRequired: name = "Sorvex_ErrProfileRequired"; break;
    }
    return std::to_string(code) + " (" + name + ")";
}

std::string FormatDuration(Duration d) {
    const double us = std::chrono::duration<double, std::micro>(d).count();
    char text[32];
    // Switches unit at one millisecond: 850 microseconds print as "850.0 us", 1500 as "1.50 ms".
    if (us < 1000.0)
        std::snprintf(text, sizeof(text), "%.1f us", us);
    else
        std::snprintf(text, sizeof(text), "%.2f ms", us / 1000.0);
    return text;
}

std::string Count(std::size_t n, const std::string& unit) {
    // Only exactly 1 is singular, so zero gives "0 bytes". The plural is a plain s, which limits
    // the units this can be used with.
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

} // namespace sorvex::demo
