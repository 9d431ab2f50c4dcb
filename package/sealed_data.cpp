// SPDX-License-Identifier: Apache-2.0
#include "sealed_data.h"

#include "core/fault.h"
#include "crypto/crypto.h"
#include "data_package.h"
#include "frame.h"
#include "hardened_frame.h"

#include <cstring>

namespace sorvex_impl {
namespace {

using crypto::kAeadNonceSize;
using crypto::kAeadTagSize;

constexpr std::size_t kAadSize = kSealedTagOffset + (kSealedFixedSize - kSealedTagOffset - kAeadTagSize);

// The base body nonce: the sequence number least significant byte first.
std::array<std::uint8_t, kAeadNonceSize> SequenceNonce(std::uint32_t sequence) noexcept {
    std::array<std::uint8_t, kAeadNonceSize> nonce{};
    StoreU32le(nonce.data(), sequence);
    return nonce;
}

// The fixed part without the 16 tag bytes.
std::array<std::uint8_t, kAadSize> AssociatedData(Bytes fixed) noexcept {
    std::array<std::uint8_t, kAadSize> aad{};
    std::memcpy(aad.data(), fixed.data(), kSealedTagOffset);
    std::memcpy(aad.data() + kSealedTagOffset, fixed.data() + kSealedTagOffset + kAeadTagSize,
                kAadSize - kSealedTagOffset);
    return aad;
}

// The plaintext of a package being opened: left uninitialised, wiped over
// the bytes used when it dies.
struct Scratch {
    explicit Scratch(std::size_t used) noexcept : Used(used) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { Wipe(Data, Used); }
    std::uint8_t* data() noexcept { return Data; }

    std::uint8_t Data[kMaxDataLength];
    std::size_t Used;
};

} // namespace

Result EncodeDataWithProfile(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                             std::uint8_t* package, std::uint32_t* packageLength) noexcept {
    // Base sealing only where base may still run: never once the Session
    // has run hardened, nor by a server that owes its acceptance.
    if (session == nullptr || !UsesProfile(session->Hardened) ||
        (!RunsHardened(session->Hardened) && !RequiresHardened(session->Hardened) &&
         !AwaitsUpdate(session->Hardened)))
        return EncodeDataPackage(session, data, dataLength, package, packageLength);
    if (data == nullptr || package == nullptr || packageLength == nullptr || dataLength == 0)
        return Sorvex_ErrInvalidParam;
    if (dataLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
    if (!RunsHardened(session->Hardened)) return Sorvex_ErrProfileRequired;
    return EncodeSealedDataPackage(*session, data, dataLength, package, packageLength);
}

Result EncodeSealedDataPackage(Session& session, const std::uint8_t* data, std::uint32_t dataLength,
                               std::uint8_t* package, std::uint32_t* packageLength) noexcept {
    // Wrapping to 0 would reuse a nonce under the same direction key.
    if (session.SendSequence == 0xFFFFFFFFu) return Sorvex_ErrSequenceExhausted;
    const std::uint32_t sequence = ++session.SendSequence;

    package[0] = kStartMarker;
    package[1] = kTypeData;
    package[2] = static_cast<std::uint8_t>(kSealedExtensionSize);
    package[3] = kKindSealed;
    StoreU16be(package + kSealedTagOffset + kAeadTagSize, static_cast<std::uint16_t>(dataLength));
    package[kSealedFixedSize - 6] = 0;
    package[kSealedFixedSize - 5] = 0;
    StoreU32be(package + kSealedFixedSize - 4, sequence);

    const Bytes fixed(package, kSealedFixedSize);
    const auto aad = AssociatedData(fixed);
    const auto nonce = SequenceNonce(sequence);
    std::uint8_t* body = package + kSealedFixedSize;
    if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::AeadSeal(*session.Hardened.SendAead, nonce.data(), Bytes(aad), Bytes(data, dataLength),
                                    body, package + kSealedTagOffset);
        r != Sorvex_Ok)
        return r;

    // The base tag, over the fixed part with the Poly1305 tag in place.
    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(session, DataTagKey(session).data(), hmac); r != Sorvex_Ok) return r;
    std::uint8_t tag[kTagSize];
    if (Result r = ComputePackageTag(*hmac, fixed, Bytes(body, dataLength), tag); r != Sorvex_Ok) return r;
    std::memcpy(body + dataLength, tag, kTagSize);
    *packageLength = dataLength + static_cast<std::uint32_t>(kSealedDataOverhead);
    return Sorvex_Ok;
}

Result DecodeSealedDataPackage(Session& session, Bytes package, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    ByteReader reader(package);
    auto header = ReadHeader(reader);
    if (!header) return Sorvex_ErrPackageTooShort;
    // A package without the sealed extension lacks the protection this
    // Session runs with.
    if (!IsSealed(package)) return Sorvex_ErrProfileRequired;
    const Bytes fixed = package.first(reader.position());
    auto body = reader.take(header->BodyLength);
    // The base tag is the frame's, for base readers; the Poly1305 tag covers
    // every byte it covers (its own field by equality), so it is not
    // checked again here.
    if (!body || !reader.skip(kTagSize)) return Sorvex_ErrPackageTooShort;
    if (body->size() > kMaxDataLength) return Sorvex_ErrDataTooLong;

    // Opened into a scratch that wipes itself: out is written only once
    // every check has passed.
    const auto aad = AssociatedData(fixed);
    const auto nonce = SequenceNonce(header->Sequence);
    Scratch plain(body->size());
    if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (Result r = crypto::AeadOpen(*session.Hardened.ReceiveAead, nonce.data(), Bytes(aad), *body,
                                    fixed.data() + kSealedTagOffset, plain.data());
        r != Sorvex_Ok)
        return r;

    // Only an authentic package may move the window.
    if (!WindowAllows(session.Window, header->Sequence)) return Sorvex_ErrReplayedPackage;
    std::memcpy(out, plain.data(), body->size());
    WindowAccept(session.Window, header->Sequence);
    *outLength = header->BodyLength;
    return Sorvex_Ok;
}

} // namespace sorvex_impl
