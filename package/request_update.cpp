// SPDX-License-Identifier: Apache-2.0
#include "request_update.h"

#include "keys/master_key_source.h"
#include "keys/server_key_table.h"
#include "request_package.h"

namespace sorvex_impl {

// Picks the sender's public key and the master key by the Session's role, the client's own or the
// server's under keyId, then hands them with the Session's current session key to
// BuildRequestPackage.
Result UpdateRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                            const std::uint8_t* peerPublicKey, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || peerPublicKey == nullptr || out == nullptr || outLength == nullptr)
        return Sorvex_ErrInvalidParam;
    // Sorvex_Ok here does not mean a package was built: out and outLength stay untouched, so a
    // caller must set *outLength beforehand to tell the two cases apart.
    if (session->LastPackageType != kTypeRequest) return Sorvex_Ok;

    std::array<std::uint8_t, kKeyBufferSize> sender{};
    SecretKey master;
    const std::uint32_t role = SessionRole(ctx, *session);
    if (role == kRoleClient) {
        CopyOwnPublicKey(ctx, sender);
        if (Result r = ClientMasterKey(ctx, peerPublicKey, master.data()); r != Sorvex_Ok) return r;
    } else if (role == kRoleServer) {
        if (!CopyServerPublicKey(ctx, keyId, sender)) return Sorvex_ErrNoServerKey;
        if (Result r = ServerMasterKey(ctx, keyId, peerPublicKey, master.data()); r != Sorvex_Ok) return r;
    } else {
        // No sender key and no master key exist for another role: a package
        // built from zeros could be read by nobody.
        return Sorvex_Ok;
    }
    // For a client, keyId has selected no key so far and is only handed on here.
    return BuildRequestPackage(*session, keyId, sender.data(), master.data(), session->SessionEncKey.data(),
                               nullptr, 0, out, outLength);
}

} // namespace sorvex_impl
