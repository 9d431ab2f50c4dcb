// SPDX-License-Identifier: Apache-2.0
// The per-connection Session record and its accessors.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "crypto/hmac_key.h"
#include "core/result.h"
#include "crypto/crypto.h"
#include "packet_window.h"
#include "profile.h"

#include <cstdint>

namespace sorvex_impl {

// A Session's role setting: client, server, or the process-wide UserType.
inline constexpr std::uint32_t kRoleFollowProcess = 2;

// Field order keeps Sessions on different threads out of each other's
// cache lines: a Session begins with fields that the data path never
// touches and ends with ones it only reads, so the line that the allocator
// may share with the neighbouring Session is never written per package.
struct Session {
    PublicKey PeerPublicKey{};
    std::uint8_t KeyId = 0xFF;
    std::uint8_t KeyPairSet = 0;        // KeyId, PeerPublicKey, MasterKey hold a key pair
    std::uint8_t VerifyUseSessionKey = 0;
    // Set once a handshake, a request build or the host gave the Session a
    // session key: until then its all-zero keys protect nothing.
    bool SessionKeySet = false;
    std::uint32_t Role = kRoleFollowProcess; // kRoleClient, kRoleServer or kRoleFollowProcess

    // Written by every data package sealed or examined.
    std::uint32_t SendSequence = 1;     // sequence number of the last data package sent
    std::uint8_t LastPackageType = 0;   // header of the last package examined
    std::uint8_t LastExtLength = 0;
    std::uint16_t LastBodyLength = 0;
    PacketWindow Window;                // received data package sequence numbers

    SecretKey SessionEncKey;            // body cipher key (and tag key, see below)
    SecretKey MasterKey;                // carries the session key; tag key by default

    // The tag key's HMAC pad states, made with the body cipher by the first
    // data package, rebuilt whenever the tag key differs from the one they
    // were computed for.
    HmacKey TagHmac;
    SecretKey TagHmacKey;
    bool TagHmacReady = false;

    // The body cipher keyed with the session key once, made with the tag
    // state by the first data package: a package then only restarts its
    // stream. Rebuilt whenever the session key differs from the one it was
    // keyed with.
    crypto::CipherHandle BodyCipher;
    SecretKey BodyCipherKey;
    bool BodyCipherReady = false;

    HardenedState Hardened;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

// Null when memory runs out.
[[nodiscard]] Session* CreateSession(LibraryContext& ctx) noexcept;
[[nodiscard]] Result DestroySession(Session* session) noexcept;

[[nodiscard]] Result GetPeerPublicKey(const Session* session, std::uint8_t* out, std::uint32_t* outLength) noexcept;
[[nodiscard]] Result GetKeyPair(const Session* session, std::uint8_t* keyId, std::uint8_t* peerPublicKey,
                                std::uint8_t* masterKey) noexcept;
[[nodiscard]] Result SetKeyPair(Session* session, std::uint8_t keyId, const std::uint8_t* peerPublicKey,
                                const std::uint8_t* masterKey) noexcept;
[[nodiscard]] Result SetSessionEncKey(Session* session, const std::uint8_t* key) noexcept;
[[nodiscard]] Result EnableVerifyUseSessionKey(Session* session) noexcept;
// The hardened profile: 0 base, 1 offer, 2 require, 3 require version 2;
// from the next handshake on.
[[nodiscard]] Result SetSessionProfile(Session* session, std::uint32_t profile) noexcept;
// *active is the version the Session runs (1 or 2), else 0.
[[nodiscard]] Result GetSessionProfile(const Session* session, std::uint32_t* active) noexcept;

// The role the Session acts in for every reception, build and update.
[[nodiscard]] inline std::uint32_t SessionRole(const LibraryContext& ctx, const Session& session) noexcept {
    return session.Role == kRoleFollowProcess ? ctx.UserType.load() : session.Role;
}
// role: kRoleClient, kRoleServer or kRoleFollowProcess.
[[nodiscard]] Result SetSessionRole(Session* session, std::uint32_t role) noexcept;
[[nodiscard]] Result GetSessionRole(const Session* session, std::uint32_t* role) noexcept;

// Writes the session key; a key other than the current one starts a fresh
// replay window (the same key written again leaves the window as it is).
void StoreSessionEncKey(Session& session, const std::uint8_t* key) noexcept;

// The key that tags this Session's data packages.
[[nodiscard]] inline const SecretKey& DataTagKey(const Session& session) noexcept {
    return session.VerifyUseSessionKey != 0 ? session.SessionEncKey : session.MasterKey;
}

// Makes the body cipher and the tag state together, keyed with zeros and
// marked as not ready, or neither (Ok at once when the Session has them):
// the data path then only re-keys them, so it allocates nothing of its own,
// and a package refused for want of memory leaves the Session holding no
// more than it did. TagHmacFor and CryptSessionBody call it.
// ErrOutOfMemory or ErrTagCompute.
[[nodiscard]] Result MakeDataStates(Session& session) noexcept;

// For a call that needs the data states and changes something else before
// it does (an update, whose master key step may save into the cache): makes
// them first, and takes the ones it made away again unless Keep() is called,
// so that a refused call leaves the Session as it was.
class DataStatesForCall {
public:
    explicit DataStatesForCall(Session& session) noexcept;
    ~DataStatesForCall();
    DataStatesForCall(const DataStatesForCall&) = delete;
    DataStatesForCall& operator=(const DataStatesForCall&) = delete;
    [[nodiscard]] Result Made() const noexcept { return made_; }
    void Keep() noexcept { fresh_ = false; }

private:
    Session& session_;
    bool fresh_;
    Result made_;
};

// The HMAC state for a tag key, from the Session's cache when it was built
// for the same key. ErrTagCompute or ErrOutOfMemory when it cannot be built.
[[nodiscard]] Result TagHmacFor(Session& session, const std::uint8_t* key, const HmacKey*& hmac) noexcept;

// ChaCha20 under the Session's session key with the package nonce of
// sequence, from in to out (which may be the same bytes). Ok,
// ErrOutOfMemory or ErrTagCompute (the cipher could not be keyed or run).
[[nodiscard]] Result CryptSessionBody(Session& session, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept;

} // namespace sorvex_impl
