// SPDX-License-Identifier: Apache-2.0
// The records the LibraryContext keeps in its two containers. Both are
// copied in and out whole; each wipes itself when it dies, so no copy of a
// key outlives its use (including the copies a container leaves behind
// when it moves its elements).
#pragma once

#include "bytes.h"
#include "crypto/crypto.h"
#include "result.h"

#include <array>
#include <cstdint>
#include <memory>

namespace sorvex_impl {

// A private key DER as the derivations use it: parsed once, when it is
// installed. State is Ok, or the code every derivation with it reports.
struct InstalledPrivateKey {
    Result State = Sorvex_ErrKeyParse;
    std::shared_ptr<crypto::PrivateKey> Key;
};

struct ServerKeyRecord {
    std::uint32_t PBKeyLen = 0;
    std::array<std::uint8_t, kKeyBufferSize> PBKey{};
    std::uint32_t PRKeyLen = 0;
    std::array<std::uint8_t, kKeyBufferSize> PRKey{};
    InstalledPrivateKey PrivateKey; // PRKey parsed

    ServerKeyRecord() = default;
    ServerKeyRecord(const ServerKeyRecord&) = default;
    ServerKeyRecord& operator=(const ServerKeyRecord&) = default;
    ~ServerKeyRecord() { WipeObject(PRKey); }
};

struct MasterKeyRecord {
    // Records saved on the client side belong to no server key id; a
    // server-side lookup must never match them, whatever id it asks for.
    bool HasKeyId = false;
    std::uint32_t KeyId = 0;
    PublicKey PeerPublicKey{};
    Key MasterKey{};

    MasterKeyRecord() = default;
    MasterKeyRecord(const MasterKeyRecord&) = default;
    MasterKeyRecord& operator=(const MasterKeyRecord&) = default;
    ~MasterKeyRecord() { WipeObject(MasterKey); }
};

} // namespace sorvex_impl
