// SPDX-License-Identifier: Apache-2.0
// --key-log FILE: the client appends one line per Session with what a
// capture reader (tools/wireshark/sorvex.lua) needs to open and check its
// data packages:
//
//   SORVEX_SESSION <encrypted session key> <session key> <master key> <tags>
//
// the three as 64 hex digits each; the encrypted session key as the request
// carries it (it names the Session on the wire: the request and the update
// both carry it), and tags either session-key-tags or master-key-tags (the
// key of the data packages' tags). Format and reasons: docs/wireshark.md.
#pragma once

#include "conversation.h"

#include <cstdint>
#include <string>

namespace sorvex::demo {

// Appends the line for the Session that request opened (the file is created
// with mode 0600 when missing). An empty path writes nothing.
bool AppendKeyLog(const std::string& path, const Bytes& request, const std::uint8_t* sessionKey,
                  const std::uint8_t* masterKey, bool sessionKeyTags, std::string& error);

} // namespace sorvex::demo
