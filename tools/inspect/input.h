// SPDX-License-Identifier: Apache-2.0
// Where sorvex-inspect gets its bytes: the command line, a file, or
// standard input, each as hex text or as raw bytes.
#pragma once

#include "bytes.h"

#include <string>

namespace sorvex::inspect {

// More than any package can be (a request with a 255-byte extension and a
// 65535-byte body is 65988 bytes), with room for hex text and trailing bytes.
inline constexpr std::size_t kMaxInputSize = 1u << 20;

enum class Encoding { Hex, Binary };

struct Input {
    Bytes Data;
    Encoding Encoded = Encoding::Binary;
    std::string Source;  // "command line", "standard input" or the file's path
};

enum class ReadOutcome { Ok, Unreadable, NotDecodable };

// Reads path ("-" for standard input) whole. Hex text is decoded, anything
// else is taken as raw bytes. Unreadable: the file cannot be read or is too
// large; NotDecodable: it looks like hex but is not valid hex.
ReadOutcome ReadInput(const std::string& path, Input& input, std::string& error);

// Reads a private key DER file, raw or as hex text. Refuses PEM (with the
// command that converts it) and anything longer than the library's 128-byte
// key buffers.
bool ReadPrivateKey(const std::string& path, Bytes& der, std::string& error);

// True when standard input is a terminal, where waiting for a package
// would only puzzle the person who forgot to give one.
bool StandardInputIsTerminal();

} // namespace sorvex::inspect
