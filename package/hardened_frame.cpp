// SPDX-License-Identifier: Apache-2.0
#include "hardened_frame.h"

#include "core/fault.h"
#include "crypto/hmac_key.h"
#include "hardened_v2_schedule.h"

#include <cstring>
#include <utility>

namespace sorvex_impl {
namespace {

// A view, not a copy: the text must outlive the result. The labels passed here are literals, so
// only their characters count, with no terminating zero; kLabelOffer gives 27 bytes.
Bytes AsBytes(std::string_view text) noexcept {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// True for the two kinds with a 16-byte nonce and a 32-byte MAC. AcceptanceV2 is left out on
// purpose, since its two fields have other sizes; WriteExtension tests for it first.
bool IsHandshake(ExtensionKind kind) noexcept {
    return kind == ExtensionKind::Offer || kind == ExtensionKind::Acceptance;
}

} // namespace

std::size_t ExtensionSize(ExtensionKind kind) noexcept {
    switch (kind) {
    case ExtensionKind::None: return 0;
    case ExtensionKind::Offer:
    case ExtensionKind::Acceptance: return kHandshakeExtensionSize;
    // 2 + 32 + 16 = 50 bytes, the same as version 1's 2 + 16 + 32. ReadExtension relies on this:
    // it compares the length with one constant before it looks at the version. If the sizes ever
    // part, that test must change too.
    case ExtensionKind::AcceptanceV2: return kHandshakeExtensionSize;
    case ExtensionKind::Sealed:
    case ExtensionKind::SealedPhase0:
    case ExtensionKind::SealedPhase1: return kSealedExtensionSize;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enumerations can point out a kind added later.
    return 0;
}

bool IsSealed(ExtensionKind kind) noexcept {
    return kind == ExtensionKind::Sealed || kind == ExtensionKind::SealedPhase0 || kind == ExtensionKind::SealedPhase1;
}

// Any version but kHardenedV2 gives version 1's kind, and then Phase plays no part.
ExtensionKind SealedKindOf(const HardenedState& state) noexcept {
    if (state.Version != kHardenedV2) return ExtensionKind::Sealed;
    return state.Phase == 0 ? ExtensionKind::SealedPhase0 : ExtensionKind::SealedPhase1;
}

// Reports nothing on failure: bytes it doesn't recognise leave header as it came, so with a fresh
// header Extension stays None and Slot empty. Each length is compared as a whole before fields are
// taken, which is why the results of take are used unchecked. Nonce and Slot are views into
// extension and live no longer than its bytes.
void ReadExtension(Bytes extension, std::size_t offset, PackageHeader& header) noexcept {
    ByteReader reader(extension);
    auto kind = reader.u8();
    if (!kind) return;
    if (extension.size() == kSealedExtensionSize &&
        (*kind == kKindSealed || *kind == kKindSealedPhase0 || *kind == kKindSealedPhase1)) {
        header.Extension = *kind == kKindSealed         ? ExtensionKind::Sealed
                           : *kind == kKindSealedPhase0 ? ExtensionKind::SealedPhase0
                                                        : ExtensionKind::SealedPhase1;
        // Read the position before take moves it. With the extension at package offset 3 and the
        // kind byte consumed, the tag stands at 3 + 1 = 4, which is kSealedTagOffset.
        header.SlotOffset = offset + reader.position();
        header.Slot = *reader.take(crypto::kAeadTagSize);
        return;
    }
    if (extension.size() != kHandshakeExtensionSize || (*kind != kKindOffer && *kind != kKindAcceptance)) return;
    auto version = reader.u8();
    // Only an acceptance may carry the version 2 byte. An offer with that byte goes on to the
    // version 1 test below and is refused there.
    if (version && *version == kProfileVersion2 && *kind == kKindAcceptance) {
        // x(F), then the 16-byte MAC.
        header.Extension = ExtensionKind::AcceptanceV2;
        header.Nonce = *reader.take(kKeySize);
        header.SlotOffset = offset + reader.position();
        header.Slot = *reader.take(kAcceptanceV2MacSize);
        return;
    }
    if (!version || *version != kProfileVersion) return;
    header.Extension = *kind == kKindOffer ? ExtensionKind::Offer : ExtensionKind::Acceptance;
    header.Nonce = *reader.take(kHandshakeNonceSize);
    header.SlotOffset = offset + reader.position();
    header.Slot = *reader.take(kHandshakeMacSize);
}

// Writes the kind byte, for handshake kinds the version and the nonce, and then reserves the slot.
// The nonce pointer must lead to 32 bytes for AcceptanceV2 and 16 for Offer and Acceptance; it
// isn't read for the other kinds, so it may be null there.
HeaderSlot WriteExtension(ByteWriter& writer, ExtensionKind kind, const std::uint8_t* nonce) noexcept {
    HeaderSlot slot;
    switch (kind) {
    case ExtensionKind::None: return slot;
    case ExtensionKind::Offer: writer.u8(kKindOffer); break;
    case ExtensionKind::Acceptance: writer.u8(kKindAcceptance); break;
    case ExtensionKind::AcceptanceV2: writer.u8(kKindAcceptance); break;
    case ExtensionKind::Sealed: writer.u8(kKindSealed); break;
    case ExtensionKind::SealedPhase0: writer.u8(kKindSealedPhase0); break;
    case ExtensionKind::SealedPhase1: writer.u8(kKindSealedPhase1); break;
    }
    if (kind == ExtensionKind::AcceptanceV2) {
        writer.u8(kProfileVersion2);
        writer.put(Bytes(nonce, kKeySize));
    } else if (IsHandshake(kind)) {
        writer.u8(kProfileVersion);
        writer.put(Bytes(nonce, kHandshakeNonceSize));
    }
    // Taken before reserve advances the writer. It is a package offset only if the writer began at
    // the package's first byte: after three header bytes it is 4 for a sealed kind, 21 for version
    // 1's handshake kinds and 37 for AcceptanceV2.
    slot.Offset = writer.position();
    slot.Slot = writer.reserve(kind == ExtensionKind::AcceptanceV2 ? kAcceptanceV2MacSize
                               : IsHandshake(kind)                ? kHandshakeMacSize
                                                                  : crypto::kAeadTagSize);
    return slot;
}

// The label is the HKDF info, so offer and acceptance get different MAC keys from one master key
// and neither's MAC passes for the other's. The encrypted session key and the public key are
// covered too, as part of Fixed. The slot and the base tag are left out because both are filled in
// later.
Result HandshakeMac(const std::uint8_t* masterKey, std::string_view label, Bytes prefix, const PackageParts& package,
                    std::uint8_t* mac) noexcept {
    SecretKey macKey;
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::HkdfSha256(Bytes(), Bytes(masterKey, kKeySize), AsBytes(label), MutableBytes(macKey.Bytes));
        r != Sorvex_Ok)
        return r;
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(macKey.Bytes)); r != Sorvex_Ok) return r;
    return HmacComputeParts(hmac, {prefix, package.BeforeSlot, package.AfterSlot, package.Body}, mac);
}

// The array has 28 - 16 = 12 bytes: the 4 before the tag and the 8 after it. Sender and receiver
// must split the package at the same slot, or the AEAD check fails.
std::array<std::uint8_t, kSealedAadSize> SealedAad(const PackageParts& package) noexcept {
    std::array<std::uint8_t, kSealedAadSize> aad{};
    ByteWriter writer{MutableBytes(aad)};
    writer.put(package.BeforeSlot);
    writer.put(package.AfterSlot);
    return aad;
}

// Sequence 2 gives 02 00 00 00 and then eight zeros. The nonce depends on nothing but the
// sequence, so a number must not be used twice under one send key.
std::array<std::uint8_t, crypto::kAeadNonceSize> SealedNonce(std::uint32_t sequence) noexcept {
    std::array<std::uint8_t, crypto::kAeadNonceSize> nonce{};
    StoreU32le(nonce.data(), sequence);
    return nonce;
}

// The session key followed by the master key is the input, the client nonce followed by the server
// nonce the salt. Both ends must keep these orders or their keys differ. Each nonce must hold at
// least kHandshakeNonceSize bytes. After a failure keys may be half filled and must not be
// installed.
Result PrepareHardened(bool client, const std::uint8_t* sessionKey, const std::uint8_t* masterKey, Bytes clientNonce,
                       Bytes serverNonce, HardenedKeys& keys) noexcept {
    Secret<2 * kKeySize> ikm;
    std::memcpy(ikm.data(), sessionKey, kKeySize);
    std::memcpy(ikm.data() + kKeySize, masterKey, kKeySize);
    std::uint8_t salt[2 * kHandshakeNonceSize];
    std::memcpy(salt, clientNonce.data(), kHandshakeNonceSize);
    std::memcpy(salt + kHandshakeNonceSize, serverNonce.data(), kHandshakeNonceSize);
    SecretKey clientToServer;
    SecretKey serverToClient;
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::HkdfSha256(Bytes(salt), Bytes(ikm.Bytes), AsBytes(kLabelClientToServer),
                                      MutableBytes(clientToServer.Bytes));
        r != Sorvex_Ok)
        return r;
    if (Result r = crypto::HkdfSha256(Bytes(salt), Bytes(ikm.Bytes), AsBytes(kLabelServerToClient),
                                      MutableBytes(serverToClient.Bytes));
        r != Sorvex_Ok)
        return r;
    // The labels name directions, not roles: what the client sends with, the server receives with.
    // Swapping one side alone would make every package fail to open.
    std::memcpy(keys.Send.data(), (client ? clientToServer : serverToClient).data(), kKeySize);
    std::memcpy(keys.Receive.data(), (client ? serverToClient : clientToServer).data(), kKeySize);
    return KeyHardenedAead(keys);
}

Result PrepareHardenedV2(bool client, const V2Keys& derived, HardenedKeys& keys) noexcept {
    std::memcpy(keys.Send.data(), (client ? derived.ClientToServer : derived.ServerToClient).data(), kKeySize);
    std::memcpy(keys.Receive.data(), (client ? derived.ServerToClient : derived.ClientToServer).data(), kKeySize);
    return KeyHardenedAead(keys);
}

Result KeyHardenedAead(HardenedKeys& keys) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::AeadSetKey(keys.SendAead, keys.Send.data()); r != Sorvex_Ok) return r;
    return crypto::AeadSetKey(keys.ReceiveAead, keys.Receive.data());
}

// Call this before InstallHardened, which returns nothing and so could not report a failed
// allocation. The spare takes the size of the current window because the two are swapped. After
// the swap the old ring is the spare, and a later rekeying reuses it instead of allocating.
Result PrepareRekeyWindow(Session& session) noexcept {
    PacketWindow& spare = session.Hardened.PreviousWindow;
    if (!session.Hardened.Rekeying || spare.Ring != nullptr) return Sorvex_Ok;
    return WindowAllocate(spare, session.Window.SizeBits) ? Sorvex_Ok : Sorvex_ErrOutOfMemory;
}

// Phase, key and AEAD state are taken out before ForgetHandshake and the new values overwrite
// them. The first version 2 handshake gets phase 0, the next one 1. The AEAD handles are moved out
// of keys, so keys can't be installed a second time.
void InstallHardened(Session& session, HardenedKeys& keys, std::uint8_t version) noexcept {
    HardenedState& state = session.Hardened;
    // A new version 2 handshake on the Session starts the other key phase;
    // rekeying in place keeps the receive key it replaces, and its window.
    const std::uint8_t phase = state.RanV2 ? static_cast<std::uint8_t>((state.Phase + 1) % kPhaseCount) : 0;
    const bool rekey = state.Rekeying;
    const std::uint8_t previousPhase = state.Phase;
    SecretKey previousKey;
    std::memcpy(previousKey.data(), state.ReceiveKey.data(), kKeySize);
    crypto::AeadHandle previousAead = std::move(state.ReceiveAead);
    ForgetHandshake(state);
    state.Version = version;
    // Version 1 leaves Phase and RanV2 alone, so a later version 2 handshake still continues from
    // the last phase used.
    if (version == kHardenedV2) {
        state.Phase = phase;
        state.RanV2 = true;
    }
    if (rekey) {
        std::memcpy(state.PreviousReceiveKey.data(), previousKey.data(), kKeySize);
        state.PreviousReceiveAead = std::move(previousAead);
        state.PreviousPhase = previousPhase;
        state.PreviousKept = true;
        // The spare ring (PrepareRekeyWindow) becomes the new window.
        std::swap(session.Window, state.PreviousWindow);
    }
    std::memcpy(state.SendKey.data(), keys.Send.data(), kKeySize);
    std::memcpy(state.ReceiveKey.data(), keys.Receive.data(), kKeySize);
    state.SendAead = std::move(keys.SendAead);
    state.ReceiveAead = std::move(keys.ReceiveAead);
    state.Stage = HardenedStage::Active;
    state.RanHardened = true;
    // New keys, so numbering starts again: nothing received while the
    // handshake was under way (a base package injected, say) moves this
    // window.
    WindowReset(session.Window);
    // Restarting the count is allowed only because SendKey was replaced above: under the old key
    // the same numbers would repeat SealedNonce's values.
    session.SendSequence = 1; // as in a new Session: the first package sent is 2
}

} // namespace sorvex_impl
