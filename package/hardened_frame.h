// SPDX-License-Identifier: Apache-2.0
// The pieces of the hardened profile that its packages share: the three
// extensions (read and written only as part of the header), the key
// schedule (HKDF-SHA-256 with the profile's labels), the handshake MAC over
// a whole package, and the data keys prepared aside and then installed.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "hardened_v2_schedule.h"
#include "session/session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvex_impl {

inline constexpr std::uint8_t kProfileVersion = 1;
inline constexpr std::uint8_t kKindOffer = 0x01;
inline constexpr std::uint8_t kKindAcceptance = 0x02;
inline constexpr std::uint8_t kKindSealed = 0x03;
inline constexpr std::uint8_t kKindSealedPhase0 = 0x04;
inline constexpr std::uint8_t kKindSealedPhase1 = 0x05;

// Kind, version, nonce, MAC.
inline constexpr std::size_t kHandshakeMacSize = 32;
inline constexpr std::size_t kHandshakeExtensionSize = 2 + kHandshakeNonceSize + kHandshakeMacSize;
// Kind, Poly1305 tag.
inline constexpr std::size_t kSealedExtensionSize = 1 + crypto::kAeadTagSize;
inline constexpr std::size_t kSealedTagOffset = 3 + 1;
inline constexpr std::size_t kSealedFixedSize = 11 + kSealedExtensionSize;
inline constexpr std::size_t kSealedDataOverhead = kSealedFixedSize + 32;
// What a host must allow for beyond the base sizes.
inline constexpr std::size_t kMaxProfileExtension = 64;
static_assert(kHandshakeExtensionSize <= kMaxProfileExtension && kSealedExtensionSize <= kMaxProfileExtension);

inline constexpr std::string_view kLabelOffer = "sorvex hardened 1 offer mac";
inline constexpr std::string_view kLabelAcceptance = "sorvex hardened 1 accept mac";
inline constexpr std::string_view kLabelClientToServer = "sorvex hardened 1 client to server";
inline constexpr std::string_view kLabelServerToClient = "sorvex hardened 1 server to client";

// The extension bytes (E of them) a package of this kind carries.
[[nodiscard]] std::size_t ExtensionSize(ExtensionKind kind) noexcept;

// Whether kind is a sealed data package's extension, of any version.
[[nodiscard]] bool IsSealed(ExtensionKind kind) noexcept;

// The sealed extension a Session that runs hardened sends and opens: version
// 1's, or version 2's of its key phase.
[[nodiscard]] ExtensionKind SealedKindOf(const HardenedState& state) noexcept;

// Part of the header reader: what the E extension bytes, standing at
// package offset offset, are; sets header's Extension, Nonce, Slot and
// SlotOffset.
void ReadExtension(Bytes extension, std::size_t offset, PackageHeader& header) noexcept;

// Part of the header writer: the extension of kind, its slot reserved.
[[nodiscard]] HeaderSlot WriteExtension(ByteWriter& writer, ExtensionKind kind, const std::uint8_t* nonce) noexcept;

// HMAC-SHA-256 under the MAC key that label derives from masterKey, over
// prefix and every byte of the package except the MAC field (the slot)
// and the base tag.
[[nodiscard]] Result HandshakeMac(const std::uint8_t* masterKey, std::string_view label, Bytes prefix,
                                  const PackageParts& package, std::uint8_t* mac) noexcept;

// The associated data of a sealed data package: its fixed part without the
// Poly1305 tag (marker, type, E, kind, body length, 00 00, sequence).
inline constexpr std::size_t kSealedAadSize = kSealedFixedSize - crypto::kAeadTagSize;
[[nodiscard]] std::array<std::uint8_t, kSealedAadSize> SealedAad(const PackageParts& package) noexcept;

// The AEAD nonce of a sealed data package: the base body nonce (the
// sequence number least significant byte first, then zeros).
[[nodiscard]] std::array<std::uint8_t, crypto::kAeadNonceSize> SealedNonce(std::uint32_t sequence) noexcept;

// The data keys of a completed handshake and the two ChaCha20-Poly1305
// states keyed with them, made aside so that installing them cannot fail.
struct HardenedKeys {
    SecretKey Send;
    SecretKey Receive;
    crypto::AeadHandle SendAead;
    crypto::AeadHandle ReceiveAead;
};

// Derives both data keys from the session key, the master key and the two
// nonces, and keys the AEAD states as the sender (client or server) needs
// them. Ok, ErrTagCompute, ErrOutOfMemory.
[[nodiscard]] Result PrepareHardened(bool client, const std::uint8_t* sessionKey, const std::uint8_t* masterKey,
                                     Bytes clientNonce, Bytes serverNonce, HardenedKeys& keys) noexcept;

// Version 2: the data keys of keys as the sender (client or server) needs
// them, and the AEAD states keyed with them.
[[nodiscard]] Result PrepareHardenedV2(bool client, const V2Keys& derived, HardenedKeys& keys) noexcept;

// Keys the two AEAD states of keys with its Send and Receive keys.
[[nodiscard]] Result KeyHardenedAead(HardenedKeys& keys) noexcept;

// Rekeying in place: makes the spare ring that becomes the new replay window
// while the old one stays with the previous receive key (once per Session).
// Ok at once when not rekeying or when it exists; ErrOutOfMemory.
[[nodiscard]] Result PrepareRekeyWindow(Session& session) noexcept;

// Replaces the handshake state by the prepared keys: the Session runs
// hardened version version from now on, for good, with a fresh replay
// window and send sequence under the new keys. A rekeying keeps the
// receive key it replaces, with its window, as the previous one.
void InstallHardened(Session& session, HardenedKeys& keys, std::uint8_t version = kHardenedV1) noexcept;

} // namespace sorvex_impl
