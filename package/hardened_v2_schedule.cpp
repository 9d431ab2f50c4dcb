// SPDX-License-Identifier: Apache-2.0
#include "hardened_v2_schedule.h"

#include "core/fault.h"
#include "crypto/hmac_key.h"
#include "request_package.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace sorvex_impl {
namespace {

Bytes AsBytes(std::string_view text) noexcept {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

// The agreement runs in three steps: the fault hook, the import of the scalar as a private key
// held only for this call, then the derivation. An injected failure returns before anything is
// imported or out is written.
Result AgreeWithPoint(const crypto::Scalar& own, const crypto::Point& peer, std::uint8_t* out) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    std::shared_ptr<crypto::PrivateKey> key;
    if (Result r = crypto::ImportPrivateKey(own, key); r != Sorvex_Ok) return r;
    return crypto::Derive(*key, peer, out);
}

// An x-coordinate fits two points, P and -P, and the lift picks one. The choice doesn't matter:
// own * P and own * -P share the same x, which is all the agreement outputs.
Result AgreeWithX(const crypto::Scalar& own, const std::uint8_t* peerX, std::uint8_t* out) noexcept {
    crypto::Point peer{};
    if (Result r = crypto::LiftX(peerX, peer); r != Sorvex_Ok) return r;
    return AgreeWithPoint(own, peer, out);
}

namespace {

void StoreU64be(std::uint8_t* out, std::uint64_t v) noexcept {
    // Fills from the last byte backwards, so the result is big-endian on any host: 0x0102 gives
    // six zero bytes, then 01, 02.
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t LoadU64be(const std::uint8_t* in) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}

// Guards both the flag and the scalar below; neither may be touched without it.
std::mutex queuedLock;
bool queuedSet = false;
crypto::Scalar queued;

// The queued scalar, taken once.
bool TakeQueued(crypto::Scalar& scalar) noexcept {
    // Held across the test, the copy and the clearing of the flag, so two concurrent draws cannot
    // take the same scalar.
    const std::lock_guard<std::mutex> hold(queuedLock);
    if (!queuedSet) return false;
    std::memcpy(scalar.data(), queued.data(), crypto::kScalarSize);
    Wipe(queued.data(), crypto::kScalarSize);
    queuedSet = false;
    return true;
}

} // namespace

void QueueEphemeralScalar(const std::uint8_t* scalar) noexcept {
    const std::lock_guard<std::mutex> hold(queuedLock);
    // A scalar queued before the previous one was taken replaces it; there is one slot, not a
    // list.
    std::memcpy(queued.data(), scalar, crypto::kScalarSize);
    queuedSet = true;
}

Result DrawEphemeral(crypto::Scalar& scalar, crypto::Point& point) noexcept {
    // Comes before the queue is read, so an injected failure leaves a queued scalar in place for
    // the next draw.
    if (Result r = InjectedFailure(FaultPoint::KeyGen, Sorvex_ErrKeyGen); r != Sorvex_Ok) return r;
    if (TakeQueued(scalar)) return crypto::PublicPointOf(scalar, point);
    return crypto::GenerateKeyPair(scalar, point);
}

Result OfferV2Nonce(const std::uint8_t* masterKey, std::uint64_t timestampNs, std::uint8_t* nonce) noexcept {
    // The timestamp must be written first, because OfferMark reads it back from nonce. The mark
    // then fills bytes 8 to 15.
    StoreU64be(nonce, timestampNs);
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    return OfferMark(masterKey, nonce, nonce + kOfferTimestampSize);
}

Result ReadOfferMark(const std::uint8_t* masterKey, Bytes nonce, bool& marked, std::uint64_t& timestampNs) noexcept {
    std::uint8_t mark[kOfferMarkSize];
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = OfferMark(masterKey, nonce.data(), mark); r != Sorvex_Ok) return r;
    // A wrong mark is not an error: the result is still Ok and the timestamp is still filled in,
    // so the caller must look at marked before relying on either.
    marked = EqualConstTime(mark, nonce.data() + kOfferTimestampSize, kOfferMarkSize);
    timestampNs = LoadU64be(nonce.data());
    return Sorvex_Ok;
}

Result OfferMark(const std::uint8_t* masterKey, const std::uint8_t* timestamp, std::uint8_t* mark) noexcept {
    SecretKey markKey;
    // No salt is used; the label alone separates this key from others derived from the same master
    // key.
    if (Result r = crypto::HkdfSha256(Bytes(), Bytes(masterKey, kKeySize), AsBytes(kLabelV2Mark),
                                      MutableBytes(markKey.Bytes));
        r != Sorvex_Ok)
        return r;
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(markKey.Bytes)); r != Sorvex_Ok) return r;
    Secret<kTagSize> full;
    if (Result r = HmacCompute(hmac, Bytes(timestamp, kOfferTimestampSize), full.data()); r != Sorvex_Ok) return r;
    std::memcpy(mark, full.data(), kOfferMarkSize);
    return Sorvex_Ok;
}

Result StrippedRequestHash(Bytes request, std::uint8_t* hash) noexcept {
    ByteReader reader(request);
    // Skips the two bytes before the extension length E, then E itself and its E bytes, so hashing
    // starts at offset 3 + E. With E = 50 that is 53, with E = 0 it is 3, and both begin at the
    // body length field.
    if (!reader.skip(2)) return Sorvex_ErrPackageTooShort;
    auto extLength = reader.u8();
    if (!extLength || !reader.skip(*extLength)) return Sorvex_ErrPackageTooShort;
    return crypto::Sha256Of({request.subspan(reader.position())}, hash);
}

Result SentinelKey(const std::uint8_t* masterKey, const std::uint8_t* sessionKey, const std::uint8_t* strippedHash,
                   std::uint8_t* out) noexcept {
    const Bytes salt(strippedHash, crypto::kDigestSize);
    Secret<2 * kKeySize> ikm;
    // Session key first, then master key: client and server must join them in this order to reach
    // the same sentinel.
    std::memcpy(ikm.data(), sessionKey, kKeySize);
    std::memcpy(ikm.data() + kKeySize, masterKey, kKeySize);
    return crypto::HkdfSha256(salt, Bytes(ikm.Bytes), AsBytes(kLabelV2Sentinel), MutableBytes(out, kKeySize));
}

Result CheckForSentinel(const HardenedState& state, Bytes encryptedSessionKey) noexcept {
    SecretKey carried;
    if (Result r = DecryptCarriedSessionKey(state.HandshakeMasterKey.data(), encryptedSessionKey, carried);
        r != Sorvex_Ok)
        return r;
    SecretKey sentinel;
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = SentinelKey(state.HandshakeMasterKey.data(), state.HandshakeSessionKey.data(),
                               state.StrippedHash.data(), sentinel.data());
        r != Sorvex_Ok)
        return r;
    // Equality is the failure case here: a match means the server answered a request that had lost
    // its offer.
    return EqualConstTime(carried.Bytes, sentinel.Bytes) ? Sorvex_ErrProfileRequired : Sorvex_Ok;
}

Result DeriveV2Keys(const std::uint8_t* masterKey, const std::uint8_t* ee, const std::uint8_t* se,
                    const std::uint8_t* requestHash, V2Keys& keys) noexcept {
    // 96 bytes: ee at 0, se at 32, the master key at 64. Both sides must keep this order.
    Secret<3 * kKeySize> ikm;
    std::memcpy(ikm.data(), ee, kKeySize);
    std::memcpy(ikm.data() + kKeySize, se, kKeySize);
    std::memcpy(ikm.data() + 2 * kKeySize, masterKey, kKeySize);
    const Bytes salt(requestHash, crypto::kDigestSize);
    // Input and salt are the same for all three keys, so only the labels make them differ. Out
    // refers straight into keys: if a later step fails, earlier keys are already written and the
    // caller must discard the whole set.
    const struct {
        std::string_view Label;
        SecretKey& Out;
    } steps[] = {{kLabelV2Acceptance, keys.AcceptanceMac},
                 {kLabelV2ClientToServer, keys.ClientToServer},
                 {kLabelV2ServerToClient, keys.ServerToClient}};
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    for (const auto& step : steps)
        if (Result r = crypto::HkdfSha256(salt, Bytes(ikm.Bytes), AsBytes(step.Label), MutableBytes(step.Out.Bytes));
            r != Sorvex_Ok)
            return r;
    return Sorvex_Ok;
}

Result AcceptanceV2Mac(const std::uint8_t* macKey, Bytes update, std::uint8_t* mac) noexcept {
    constexpr std::size_t after = kAcceptanceV2MacOffset + kAcceptanceV2MacSize;
    // Also keeps the unsigned subtraction below from wrapping. The MAC field spans bytes 37 to 52,
    // so after is 53 and the shortest update accepted is 85 bytes.
    if (update.size() < after + kTagSize) return Sorvex_ErrPackageTooShort;
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(macKey, kKeySize)); r != Sorvex_Ok) return r;
    Secret<kTagSize> full;
    // For a 216-byte update the two parts are bytes 0 to 36 and 53 to 183. They are fed as one
    // message, so the MAC field is left out rather than zeroed, and a verifier can compute this on
    // the received bytes unchanged.
    if (Result r = HmacComputeParts(hmac,
                                    {update.first(kAcceptanceV2MacOffset),
                                     update.subspan(after, update.size() - after - kTagSize)},
                                    full.data());
        r != Sorvex_Ok)
        return r;
    std::memcpy(mac, full.data(), kAcceptanceV2MacSize);
    return Sorvex_Ok;
}

} // namespace sorvex_impl
