// SPDX-License-Identifier: Apache-2.0
#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace sorvex::inspect {
namespace {

// Brings a package or key from a file or standard input into memory and settles whether it was hex
// text or raw bytes. ReadInput opens the source, ReadAll collects it up to the size limit, and
// LooksLikeHex then decides whether DecodeHex runs. ReadPrivateKey goes through the same path and
// adds its own checks on form and length.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

bool ReadAll(std::FILE* f, Bytes& out, std::string& error) {
    out.clear();
    std::uint8_t chunk[16384];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        // out never holds more than kMaxInputSize, so the subtraction cannot wrap. Checking before
        // the insert keeps the buffer within the limit even for an endless stream.
        if (n > kMaxInputSize - out.size()) {
            error = "more than " + std::to_string(kMaxInputSize) + " bytes, larger than any package";
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
        // fread returns a short count at the end of the input and on an error alike; ferror below
        // tells them apart.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(f)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

ReadOutcome ReadInput(const std::string& path, Input& input, std::string& error) {
    Bytes raw;
    if (path == "-") {
#if defined(_WIN32)
        // In text mode Windows would turn CR LF into LF and stop at byte 0x1A, which damages a raw
        // package.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        input.Source = "standard input";
        if (!ReadAll(stdin, raw, error)) {
            error = "standard input: " + error;
            return ReadOutcome::Unreadable;
        }
    } else {
        input.Source = path;
        // unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
        const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
        if (!f) {
            error = path + ": " + std::strerror(errno);
            return ReadOutcome::Unreadable;
        }
        if (!ReadAll(f.get(), raw, error)) {
            error = path + ": " + error;
            return ReadOutcome::Unreadable;
        }
    }
    if (LooksLikeHex(raw)) {
        std::string why;
        auto decoded = DecodeHex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), why);
        if (!decoded) {
            error = input.Source + ": hex text, but " + why;
            return ReadOutcome::NotDecodable;
        }
        input.Data = std::move(*decoded);
        input.Encoded = Encoding::Hex;
    } else {
        input.Data = std::move(raw);
        input.Encoded = Encoding::Binary;
    }
    return ReadOutcome::Ok;
}

bool ReadPrivateKey(const std::string& path, Bytes& der, std::string& error) {
    Input input;
    if (ReadInput(path, input, error) != ReadOutcome::Ok) return false;
    static constexpr std::string_view kPem = "-----BEGIN";
    const std::string_view text(reinterpret_cast<const char*>(input.Data.data()), input.Data.size());
    // The letters of the PEM marker are not all hex digits, so ReadInput leaves such a file as it
    // is and the marker can be found here, even after leading text.
    if (text.find(kPem) != std::string_view::npos) {
        error = path + ": a PEM key; the library takes DER: openssl ec -in " + path + " -outform DER -out key.der";
        return false;
    }
    if (input.Data.empty() || input.Data.size() > 128) {
        error = path + ": " + std::to_string(input.Data.size()) +
                " bytes; a private key DER has 1 to 128 (121 or 122 as the library writes them)";
        return false;
    }
    // Assigned only after the checks pass, so der keeps its old content on failure.
    der = std::move(input.Data);
    return true;
}

bool StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

} // namespace sorvex::inspect
