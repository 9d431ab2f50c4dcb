// SPDX-License-Identifier: Apache-2.0
// The command line of sorvex-inspect.
#pragma once

#include "bytes.h"

#include <optional>
#include <string>

namespace sorvex::inspect {

enum class Role { Client, Server };

struct Options {
    // Exactly one source: hex on the command line, or a path ("-" for
    // standard input). Neither given means standard input.
    std::optional<std::string> PackageHex;
    std::optional<std::string> PackagePath;

    std::optional<Key32> MasterKey;
    std::optional<Key32> SessionKey;
    std::optional<std::string> PrivateKeyPath;
    std::optional<Role> ReceiverRole;
    bool SessionKeyTags = false;
    // The hardened profile: the two nonces of the handshake, the sender of
    // a sealed data package, and the request an acceptance answers.
    std::optional<Bytes> ClientNonce;
    std::optional<Bytes> ServerNonce;
    std::optional<Role> Sender;
    std::optional<std::string> RequestPath;
    bool Json = false;
    bool Help = false;
    bool Version = false;
};

// Reads argv; on failure returns false with error set (exit code 1).
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

std::string Usage();

} // namespace sorvex::inspect
