// SPDX-License-Identifier: Apache-2.0
// The dispatcher on untrusted bytes, in one role, on a Session in the state
// the flags byte chooses. Besides not crashing, every call must keep the
// promises of the interface: a known result code, the output untouched
// unless the package was opened, the header fields recorded as received,
// and a data package accepted once only.
#include "fuzz_support.h"

#include <cstring>
#include <initializer_list>

namespace sorvex_impl::fuzz {
namespace {

constexpr std::uint32_t kUntouchedLength = 0xDEADBEEF;

bool Expected(std::uint32_t r, std::uint32_t role) noexcept {
    // 10, 13, 21 and 27 cannot happen here: no digest allocation, AES-256
    // key set-up cannot fail, the generator is seeded, no pointer is null.
    for (std::uint32_t code : {0u, 6u, 8u, 9u, 11u, 14u, 22u, 23u, 29u, 32u, 33u})
        if (r == code) return true;
    return r == Sorvex_ErrNoServerKey && role == 1;
}

struct Recorded {
    std::uint8_t Type, Ext;
    std::uint16_t Body;
};

// What a refused package must leave as it was.
struct Keys {
    Key SessionKey, MasterKey;
    PublicKey Peer;
    std::uint8_t KeyPairSet, KeyId;
    bool operator==(const Keys&) const = default;
};

Keys KeysOf(const Session& s) noexcept {
    return {s.SessionEncKey.Bytes, s.MasterKey.Bytes, s.PeerPublicKey, s.KeyPairSet, s.KeyId};
}

Recorded Snapshot(const Session& s) noexcept {
    return {s.LastPackageType, s.LastExtLength, s.LastBodyLength};
}

std::uint32_t DecodeOnce(std::uint32_t role, Sorvex_Session handle, Bytes package) noexcept {
    Session& session = Internal(handle);
    const Recorded before = Snapshot(session);
    const Keys keysBefore = KeysOf(session);
    OutputBuffer out(AnnouncedBodyLength(package.data(), package.size()));
    std::uint32_t outLength = kUntouchedLength;
    const auto size = static_cast<std::uint32_t>(package.size());
    const std::uint32_t r = Sorvex_DecECDHPackage(handle, package.data(), size, out.Bytes.get(), &outLength);

    FUZZ_CHECK(Expected(r, role));
    if (r != Sorvex_Ok) FUZZ_CHECK(KeysOf(session) == keysBefore);
    const bool opened = r == Sorvex_Ok && size >= 2 && (package[1] == 1 || package[1] == 2);
    if (opened) {
        FUZZ_CHECK(outLength == out.Size);
    } else {
        FUZZ_CHECK(outLength == kUntouchedLength);
        FUZZ_CHECK(out.Untouched());
    }
    if (r == Sorvex_ErrBadStartMarker) {
        const Recorded after = Snapshot(session);
        FUZZ_CHECK(after.Type == before.Type && after.Ext == before.Ext && after.Body == before.Body);
    } else if (size >= 2) {
        FUZZ_CHECK(session.LastPackageType == package[1]);
    }
    return r;
}

} // namespace

void FuzzReceivedPackage(std::uint32_t role, const std::uint8_t* data, std::size_t size) noexcept {
    InputReader in(data, size);
    const std::uint8_t flags = in.U8();
    const bool handshake = (flags & 0x01) != 0;
    const bool verifySessionKey = handshake && (flags & 0x02) != 0;
    ResetLibrary(role, WindowSizeChoice(static_cast<std::uint8_t>(flags >> 5)));

    SessionPtr session = !handshake ? NewSession() : role == 1 ? ServerAfterHandshake() : ClientAfterHandshake();
    if (verifySessionKey) FUZZ_CHECK(Sorvex_EnableVerifyUseSessionKey(session.get()) == Sorvex_Ok);
    if (handshake && (flags & 0x08) != 0) {
        SessionPtr peer = role == 1 ? ClientAfterHandshake() : ServerAfterHandshake();
        if (verifySessionKey) FUZZ_CHECK(Sorvex_EnableVerifyUseSessionKey(peer.get()) == Sorvex_Ok);
        DeliverData(peer.get(), session.get(), 16);
    }
    if ((flags & 0x04) != 0) TurnCacheOff();
    Sorvex_SetUserType(role);

    const Bytes package = in.Rest();
    const std::uint32_t first = DecodeOnce(role, session.get(), package);
    // An accepted data package is accepted once.
    if (first == Sorvex_Ok && package.size() >= 2 && package[1] == 2)
        FUZZ_CHECK(DecodeOnce(role, session.get(), package) == Sorvex_ErrReplayedPackage);
    else if ((flags & 0x10) != 0)
        (void)DecodeOnce(role, session.get(), package);
}

} // namespace sorvex_impl::fuzz
