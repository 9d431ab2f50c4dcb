// SPDX-License-Identifier: Apache-2.0
// Command line of sorvex-demo.
#pragma once

#include <cstdint>
#include <string>

namespace sorvex::demo {

struct DemoOptions {
    std::uint32_t Messages = 3;      // data packages each way
    std::uint32_t Size = 64;         // bytes of data in each
    bool SessionKeyTags = true;      // Sorvex_EnableVerifyUseSessionKey on both sides
    std::string SaveFolder;          // --save-packages: where packages and keys go (empty: nowhere)
    bool Hardened = false;           // --hardened: both Sessions require the hardened profile
    std::string KeyLog;              // --key-log: the file the client appends its Session's keys to
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads argv into options; on Error, error says what was wrong.
ParseOutcome ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error);

std::string Usage();

} // namespace sorvex::demo
