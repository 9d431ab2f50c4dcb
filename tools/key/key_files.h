// SPDX-License-Identifier: Apache-2.0
// P-256 key files as the library and openssl pkey write them: a public key
// as SubjectPublicKeyInfo, a private key as an ECPrivateKey (RFC 5915)
// alone or inside PKCS#8, each as DER or PEM. Keys are brought into the
// library's own form (91-byte SPKI, 121-byte ECPrivateKey with the curve and
// the public key), which its exports take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvex_tools {

using Bytes = std::vector<std::uint8_t>;

enum class KeyKind { Public, Private };
enum class Format { Pem, Der };

struct KeyFile {
    KeyKind Kind = KeyKind::Public;
    Bytes Public;   // the 91-byte SubjectPublicKeyInfo (for a private key: the public key it carries)
    Bytes Private;  // the 121-byte ECPrivateKey, empty for a public key
    ~KeyFile();
};

// Reads a key from the bytes of a file (PEM told from DER by its first
// line); the reason when it is not a P-256 key in a form the tool knows.
std::optional<KeyFile> ParseKey(std::span<const std::uint8_t> file, std::string& error);

// The file form of a key (DER as is; PEM with the label openssl writes for it).
Bytes Encode(KeyKind kind, std::span<const std::uint8_t> der, Format format);

} // namespace sorvex_tools
