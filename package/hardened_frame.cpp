// SPDX-License-Identifier: Apache-2.0
#include "hardened_frame.h"

#include "core/fault.h"
#include "core/hmac.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "request_package.h"

#include <cstring>

namespace sorvex_impl {
namespace {

Bytes AsBytes(std::string_view text) noexcept {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

std::optional<HandshakeExtension> FindHandshakeExtension(Bytes package, std::uint8_t kind) noexcept {
    ByteReader reader(package);
    if (!reader.skip(2)) return std::nullopt;
    auto length = reader.u8();
    auto foundKind = reader.u8();
    auto version = reader.u8();
    if (!length || *length != kHandshakeExtensionSize || !foundKind || *foundKind != kind || !version ||
        *version != kProfileVersion)
        return std::nullopt;
    auto nonce = reader.take(kHandshakeNonceSize);
    auto mac = reader.take(kHandshakeMacSize);
    if (!nonce || !mac) return std::nullopt;
    return HandshakeExtension{*nonce, *mac};
}

bool IsSealed(Bytes package) noexcept {
    return package.size() > 3 && package[2] == kSealedExtensionSize && package[3] == kKindSealed;
}

void WriteHandshakeStart(std::uint8_t* out, std::uint8_t kind, const std::uint8_t* nonce) noexcept {
    out[0] = kStartMarker;
    out[1] = kTypeRequest;
    out[2] = static_cast<std::uint8_t>(kHandshakeExtensionSize);
    out[3] = kind;
    out[4] = kProfileVersion;
    std::memcpy(out + kHandshakeNonceOffset, nonce, kHandshakeNonceSize);
    std::memset(out + kHandshakeMacOffset, 0, kHandshakeMacSize);
}

bool HandshakeMac(const std::uint8_t* masterKey, std::string_view label, Bytes prefix, Bytes package,
                  std::uint8_t* mac) noexcept {
    constexpr std::size_t after = kHandshakeMacOffset + kHandshakeMacSize;
    if (package.size() < after + kTagSize) return false;
    SecretKey macKey;
    if (InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute) != Sorvex_Ok) return false;
    if (crypto::HkdfSha256(Bytes(), Bytes(masterKey, kKeySize), AsBytes(label), MutableBytes(macKey.Bytes)) !=
        Sorvex_Ok)
        return false;
    HmacKey hmac;
    if (HmacSetKey(hmac, Bytes(macKey.Bytes)) != Sorvex_Ok) return false;
    return HmacComputeParts(hmac,
                            {prefix, package.first(kHandshakeMacOffset),
                             package.subspan(after, package.size() - after - kTagSize)},
                            mac) == Sorvex_Ok;
}

bool DeriveDataKeys(const std::uint8_t* sessionKey, const std::uint8_t* masterKey, Bytes clientNonce,
                    Bytes serverNonce, std::uint8_t* clientToServer, std::uint8_t* serverToClient) noexcept {
    Secret<2 * kKeySize> ikm;
    std::memcpy(ikm.data(), sessionKey, kKeySize);
    std::memcpy(ikm.data() + kKeySize, masterKey, kKeySize);
    std::uint8_t salt[2 * kHandshakeNonceSize];
    std::memcpy(salt, clientNonce.data(), kHandshakeNonceSize);
    std::memcpy(salt + kHandshakeNonceSize, serverNonce.data(), kHandshakeNonceSize);
    if (InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute) != Sorvex_Ok) return false;
    return crypto::HkdfSha256(Bytes(salt), Bytes(ikm.Bytes), AsBytes(kLabelClientToServer),
                              MutableBytes(clientToServer, kKeySize)) == Sorvex_Ok &&
           crypto::HkdfSha256(Bytes(salt), Bytes(ikm.Bytes), AsBytes(kLabelServerToClient),
                              MutableBytes(serverToClient, kKeySize)) == Sorvex_Ok;
}

Result EnterHardened(Session& session, bool client, const std::uint8_t* sessionKey, const std::uint8_t* masterKey,
                     Bytes clientNonce, Bytes serverNonce) noexcept {
    SecretKey clientToServer;
    SecretKey serverToClient;
    if (!DeriveDataKeys(sessionKey, masterKey, clientNonce, serverNonce, clientToServer.data(), serverToClient.data()))
        return Sorvex_ErrTagCompute;
    // Built aside, so that a failure leaves the state as it was.
    crypto::AeadHandle send;
    crypto::AeadHandle receive;
    const SecretKey& sendKey = client ? clientToServer : serverToClient;
    const SecretKey& receiveKey = client ? serverToClient : clientToServer;
    if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::AeadSetKey(send, sendKey.data()); r != Sorvex_Ok) return r;
    if (Result r = crypto::AeadSetKey(receive, receiveKey.data()); r != Sorvex_Ok) return r;
    HardenedState& state = session.Hardened;
    ForgetHandshake(state);
    std::memcpy(state.SendKey.data(), sendKey.data(), kKeySize);
    std::memcpy(state.ReceiveKey.data(), receiveKey.data(), kKeySize);
    state.SendAead = std::move(send);
    state.ReceiveAead = std::move(receive);
    state.Stage = HardenedStage::Active;
    state.RanHardened = true;
    // New keys, so numbering starts again: nothing received before (a base
    // package injected while the handshake waited, say) moves this window.
    WindowReset(session.Window);
    session.SendSequence = 1; // as in a new Session: the first package sent is 2
    return Sorvex_Ok;
}

Result RetagRequest(std::uint8_t* package, std::size_t length, const std::uint8_t* tagKey) noexcept {
    ByteReader reader(Bytes(package, length));
    auto part = ReadRequestFixedPart(reader);
    if (!part || reader.remaining() != std::size_t{part->Header.BodyLength} + kTagSize) return Sorvex_ErrTagCompute;
    auto body = reader.take(part->Header.BodyLength);
    std::uint8_t tag[kTagSize];
    if (ComputePackageTag(tagKey, part->Fixed, *body, tag) != Sorvex_Ok) return Sorvex_ErrTagCompute;
    std::memcpy(package + length - kTagSize, tag, kTagSize);
    return Sorvex_Ok;
}

Result DecryptCarriedSessionKey(const std::uint8_t* masterKey, Bytes encrypted, SecretKey& sessionKey) noexcept {
    return crypto::AesDecryptBlocks(masterKey, encrypted.data(), sessionKey.data());
}

} // namespace sorvex_impl
