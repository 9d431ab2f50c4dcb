// SPDX-License-Identifier: Apache-2.0
// The hardened profile in a package: its extension recognised and shown,
// and, given the keys and nonces of the connection, its own protection
// checked (the offer's and the acceptance's MAC, a sealed data package's
// Poly1305 tag and body). Written from the profile's description on the
// primitives of tools/common, beside the library's code, so that the tool is
// a second reader of the format.
#pragma once

#include "bytes.h"
#include "options.h"
#include "package_view.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvex::inspect {

struct ProfileExtension {
    enum class Kind { Offer, Acceptance, Sealed } What;
    Bytes Nonce; // 16 bytes (offer, acceptance)
    Bytes Mac;   // 32-byte MAC (offer, acceptance) or 16-byte Poly1305 tag (sealed)
};

// The extension when it is exactly one of the profile's: its length, kind
// byte and (handshake kinds) version 1.
std::optional<ProfileExtension> FindProfileExtension(const PackageView& view);
const char* KindName(ProfileExtension::Kind kind);

struct ProfileInputs {
    std::optional<Key32> MasterKey;
    std::optional<Key32> SessionKey;
    std::optional<Bytes> ClientNonce;
    std::optional<Bytes> ServerNonce;
    std::optional<Role> Sender;      // of a sealed data package
    std::optional<Bytes> Request;    // the request an acceptance answers
};

struct ProfileCheck {
    bool Verified = false;
    std::vector<std::pair<std::string, std::string>> Lines; // label, text
    std::optional<Bytes> Body;                               // sealed data, when its tag verifies
    std::optional<std::string> Missing;                      // what is needed to check it
};

// Checks what the inputs allow; nothing is checked when a key is missing.
ProfileCheck CheckProfile(ByteSpan input, const PackageView& view, const ProfileExtension& extension,
                          const ProfileInputs& inputs);

} // namespace sorvex::inspect
