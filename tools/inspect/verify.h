// SPDX-License-Identifier: Apache-2.0
// Checking a package's tag and decrypting its body with given keys, through
// the library's own exports, so that the verdict is the one a receiver of
// this library would reach.
#pragma once

#include "bytes.h"
#include "options.h"
#include "package_view.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvex::inspect {

struct VerifyKeys {
    std::optional<Key32> MasterKey;
    std::optional<Key32> SessionKey;
    std::optional<Bytes> PrivateKey;
    std::optional<Role> ReceiverRole;
    bool SessionKeyTags = false;

    bool Any() const { return MasterKey || SessionKey || PrivateKey; }
};

enum class VerifyOutcome { Ok, TagMismatch, KeyFailure, LibraryFailure, Unverified };

struct Verification {
    VerifyOutcome Outcome = VerifyOutcome::LibraryFailure;
    std::uint32_t LibraryResult = 0;  // of the call that decided the outcome
    std::string Message;              // what went wrong, when it did

    std::optional<Key32> MasterKey;
    std::string MasterKeySource;
    bool TagKeyedWithSessionKey = false;
    std::optional<Key32> SessionKey;   // data: the one given; request: the one it carries
    std::string SessionKeySource;
    std::optional<Bytes> Body;         // on success
    std::vector<std::string> Hints;    // why it failed, when the tool can tell
    std::optional<bool> BaseTag;       // sealed data: the base tag's own verdict, which does not decide
};

// Whether the keys given can check this kind of package; the reason when
// not. Only asked for sound, complete packages.
std::optional<std::string> KeysMisfit(const PackageView& view, const VerifyKeys& keys);

// Checks and decrypts a sound, complete package (input as read, trailing
// bytes included) whose keys fit.
Verification Verify(ByteSpan input, const PackageView& view, const VerifyKeys& keys);

// The session key a request carries, opened with the master key by the
// library's reception; nothing when the request is not sound or does not
// verify under that key.
std::optional<Key32> CarriedSessionKey(ByteSpan request, const Key32& masterKey);

} // namespace sorvex::inspect
