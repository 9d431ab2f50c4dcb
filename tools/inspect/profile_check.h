// SPDX-License-Identifier: Apache-2.0
// The hardened profile in a package: its extension recognised and shown,
// and, given the keys of the connection, its own protection checked as far
// as those keys reach. Version 1: the offer's and the acceptance's MAC, a
// sealed data package's Poly1305 tag and body. Version 2: the offer's MAC
// and mark, and the sentinel key an update carries; its acceptance MAC and
// data packages are keyed from ephemeral keys that no one keeps, so they
// are said to be unverifiable, never passed. Written from the profile's
// description on the primitives of tools/common, beside the library's
// code, so that the tool is a second reader of the format.
#pragma once

#include "bytes.h"
#include "options.h"
#include "package_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvex::inspect {

struct ProfileExtension {
    enum class Kind { Offer, Acceptance, Sealed } What;
    // The version the layout belongs to. An offer is always written as
    // version 1 (version 2 hides its mark in the nonce): 1 here, and only
    // the mark, checked with the master key, tells a version 2 offer.
    std::uint8_t Version = 1;
    std::optional<std::uint8_t> Phase; // sealed data of version 2: the key phase (kind 04: 0, 05: 1)
    Bytes Nonce;      // 16 bytes: offer (in version 2 T then the mark), acceptance of version 1
    Bytes EphemeralX; // acceptance of version 2: x(F), the server's ephemeral key
    Bytes Mac;        // 32-byte MAC (offer, acceptance 1), 16-byte MAC (acceptance 2), 16-byte Poly1305 tag
};

// The extension when it is exactly one of the profile's: its length, kind
// byte and (handshake kinds) version byte.
std::optional<ProfileExtension> FindProfileExtension(const PackageView& view);
std::string KindName(const ProfileExtension& extension);

// An offer's nonce read as version 2 writes it: T, the client's clock in
// nanoseconds since 1970 (big-endian), then the mark.
std::uint64_t OfferTimestamp(const ProfileExtension& offer);
ByteSpan OfferMark(const ProfileExtension& offer);
// T as "2026-01-01 00:00:00.000000000 UTC".
std::string UtcTime(std::uint64_t nanoseconds);

// The request an update answers, given with --request, as far as the
// master key opens it.
struct AnsweredRequest {
    Bytes Whole;
    bool Offered = false;             // it carries an offer's extension
    std::optional<Key32> CarriedKey;  // the session key it carries, when the master key opens it
};

struct ProfileInputs {
    std::optional<Key32> MasterKey;
    std::optional<Key32> SessionKey;  // a handshake package: the key it carries
    std::optional<Bytes> ClientNonce;
    std::optional<Bytes> ServerNonce;
    std::optional<Role> Sender;       // of a sealed data package
    std::optional<AnsweredRequest> Request;
};

struct ProfileCheck {
    bool Verified = false;
    std::vector<std::pair<std::string, std::string>> Lines; // label, text
    std::optional<Bytes> Body;                               // sealed data, when its tag verifies
    std::optional<std::string> Missing;                      // what is needed to check it, or why nothing can
    std::optional<bool> Mark;                                // an offer's mark, checked: a version 2 offer
};

// Checks what the inputs allow; nothing is checked when a key is missing.
ProfileCheck CheckProfile(ByteSpan input, const PackageView& view, const ProfileExtension& extension,
                          const ProfileInputs& inputs);

// What the session key a base update carries says about the request it
// answers: its own key (a server that did not offer), the sentinel key S*
// (a server that offers read it without an offer), or neither; not
// compared when the request does not open under the master key.
enum class CarriedKey { RequestKey, Sentinel, Other, NotCompared };
struct SentinelCheck {
    CarriedKey Carried = CarriedKey::Other;
    bool StrippedOffer = false; // the request offered, the server saw no offer
    std::string Text;
};
std::optional<SentinelCheck> CheckSentinel(const Key32& masterKey, const Key32& updateKey,
                                           const AnsweredRequest& request);

} // namespace sorvex::inspect
