// SPDX-License-Identifier: Apache-2.0
#include "key_log.h"

#include "key_hex.h"
#include "saved_packages.h"
#include "tool_crypto.h"

namespace sorvex::demo {

bool AppendKeyLog(const std::string& path, const Bytes& request, const std::uint8_t* sessionKey,
                  const std::uint8_t* masterKey, bool sessionKeyTags, std::string& error) {
    if (path.empty()) return true;
    // The encrypted session key stands after the header and its extension.
    const std::size_t at = 11 + static_cast<std::size_t>(request.size() > 2 ? request[2] : 0);
    if (request.size() < at + SORVEX_KEY_SIZE) {
        error = "the request is too short to name its Session";
        return false;
    }
    const KeyHex id(request.data() + at), session(sessionKey), master(masterKey);
    // One write of the whole line, so that lines of parallel runs never mix;
    // the buffer holds keys and is wiped before it goes.
    std::string line;
    line.reserve(256);
    line += "SORVEX_SESSION ";
    for (const KeyHex* key : {&id, &session, &master}) {
        line.append(reinterpret_cast<const char*>(key->data()), KeyHex::kDigits);
        line += ' ';
    }
    line += sessionKeyTags ? "session-key-tags\n" : "master-key-tags\n";
    const bool ok = WriteFile(path, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), 0600, true, error);
    sorvex_tools::Wipe(line.data(), line.capacity());
    return ok;
}

} // namespace sorvex::demo
